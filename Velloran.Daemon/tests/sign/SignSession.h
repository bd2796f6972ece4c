#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Process.h"

namespace Velloran::Daemon::Testing {

// A folder of its own holding a copy of the built service, for a fake Velloran.GUI beside it.
class ProgramFolder {
public:
    ProgramFolder();
    ~ProgramFolder();
    const std::filesystem::path& Path() const { return _path; }
    std::filesystem::path Daemon() const { return _path / "Velloran.Daemon"; }

private:
    std::filesystem::path _path;
};

// A running service (over native messaging, as a browser starts it) with the requests a
// signing page sends.
class SignSession {
public:
    explicit SignSession(const std::filesystem::path& daemon);
    ~SignSession();

    void WriteFrame(std::string_view body);
    // The next frame body; nullopt when none comes in time or the output ends.
    std::optional<std::string> ReadFrame(std::chrono::milliseconds timeout);

    // {"action":action,"data":data}; the reply parsed (throws when none comes in time).
    nlohmann::json Request(int32_t action, const std::optional<std::string>& data,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Uploads `bytes` in one chunk; the stored name.
    std::string Upload(const std::string& bytes, const std::string& originalName);
    // The sign request; the whole reply.
    nlohmann::json Sign(const nlohmann::json& data,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    pid_t Pid() const { return _process.Pid(); }
    void CloseInput() { _process.CloseStdin(); }
    void Kill();
    // The exit code; nullopt (and killed) when still running after the timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    bool ReadBytes(char* buffer, size_t size, std::chrono::steady_clock::time_point deadline);
    Process _process;
};

// A small valid one-page PDF (A4, a line of text).
std::string MinimalPdf();

// The first process named `name` whose parent is `parent`, once it exists.
std::optional<pid_t> WaitForChild(pid_t parent, const std::string& name,
                                  std::chrono::milliseconds timeout);
// Waits for `pid` (a child of this process, for example an orphan handed to it as subreaper);
// its exit code, or nullopt after the timeout.
std::optional<int> WaitForChildExit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace Velloran::Daemon::Testing
