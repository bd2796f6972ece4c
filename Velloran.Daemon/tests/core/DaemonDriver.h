#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Models/Message.h"
#include "common/Process.h"

namespace Velloran::Daemon::Testing {

// A program folder of its own: a copy of the built service next to fakes that record their
// arguments: a crash reporter (unless told None) and, when asked, an updater.
class ProgramFolder {
public:
    enum class CrashReporter { Fake, None };
    explicit ProgramFolder(CrashReporter crashReporter = CrashReporter::Fake);
    ~ProgramFolder();
    const std::filesystem::path& Path() const { return _path; }
    std::filesystem::path Daemon() const { return _path / "Velloran.Daemon"; }
    void AddFakeUpdater();
    // The crash reporter's argument, once it has been started (nullopt after timeout).
    std::optional<std::string> WaitForCrashArgument(std::chrono::milliseconds timeout) const;
    bool UpdaterStarted(std::chrono::milliseconds timeout) const;

private:
    std::filesystem::path _path;
};

// The real service over its native-messaging pipes.
class DaemonDriver {
public:
    explicit DaemonDriver(const std::filesystem::path& executable,
                          std::vector<std::string> arguments = {"chrome-extension://abcdefgh/"});
    // False when the service's input is gone before all of `bytes` was written.
    bool WriteRaw(std::string_view bytes);
    bool WriteFrame(std::string_view body);
    void Send(const Message& message) { WriteFrame(AppJsonCtx::Write(message)); }
    // The next frame body, or nullopt when none arrives in time or output ends.
    std::optional<std::string> ReadFrame(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    pid_t Pid() const { return _process.Pid(); }
    bool HasExited() { return _process.WaitForExit(0).has_value(); }
    void CloseInput() { _process.CloseStdin(); }
    void Kill();
    // Exit code, or nullopt when still running after the timeout (then it is killed).
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    bool ReadBytes(char* buffer, size_t size, std::chrono::steady_clock::time_point deadline);
    Process _process;
};

}  // namespace Velloran::Daemon::Testing
