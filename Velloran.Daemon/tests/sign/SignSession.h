#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Velloran.Daemon/tests/core/DaemonDriver.h"

namespace Velloran::Daemon::Testing {

// A running service (over native messaging, as a browser starts it) with the requests a
// signing page sends.
class SignSession {
public:
    explicit SignSession(const std::filesystem::path& daemon);
    ~SignSession();

    // Throws when the service's input is gone.
    void WriteFrame(std::string_view body);
    // The next frame body; nullopt when none comes in time or the output ends.
    std::optional<std::string> ReadFrame(std::chrono::milliseconds timeout) {
        return _daemon.ReadFrame(timeout);
    }

    // {"action":action,"data":data}; the reply parsed (throws when none comes in time).
    nlohmann::json Request(int32_t action, const std::optional<std::string>& data,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Uploads `bytes` in one chunk; the stored name.
    std::string Upload(const std::string& bytes, const std::string& originalName);
    // The sign request; the whole reply.
    nlohmann::json Sign(const nlohmann::json& data,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    pid_t Pid() const { return _daemon.Pid(); }
    void CloseInput() { _daemon.CloseInput(); }
    void Kill() { _daemon.Kill(); }
    // The exit code; nullopt (and killed) when still running after the timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return _daemon.WaitForExit(timeout);
    }

private:
    DaemonDriver _daemon;
};

// A small valid one-page PDF (A4, a line of text).
std::string MinimalPdf();

// The first process named `name` whose parent is `parent`, once it exists.
std::optional<pid_t> WaitForChild(pid_t parent, const std::string& name,
                                  std::chrono::milliseconds timeout);
// Waits until `process` watches `parent`: it holds a pidfd on it and one of its threads
// waits on a single descriptor without a time limit. False after the timeout.
bool WaitUntilWatching(pid_t process, pid_t parent, std::chrono::milliseconds timeout);
// Waits for `pid` (a child of this process, for example an orphan handed to it as subreaper);
// its exit code, or nullopt after the timeout.
std::optional<int> WaitForChildExit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace Velloran::Daemon::Testing
