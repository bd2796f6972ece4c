#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Process.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Testing {

// A dbus-daemon of the test's own, listening in a temporary folder, stopped on
// destruction. Never the user's session bus.
class PrivateSessionBus {
public:
    // serviceFiles: (file name, content) of D-Bus service files the bus may activate.
    explicit PrivateSessionBus(
        const std::vector<std::pair<std::string, std::string>>& serviceFiles = {});
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& Address() const { return _address; }
    const std::filesystem::path& Folder() const { return _dir.Path(); }
    // The current environment plus DBUS_SESSION_BUS_ADDRESS of this bus.
    std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const;
    // Stops the daemon now: every connection to it breaks.
    void Stop();

private:
    TempDir _dir{"dbus"};
    std::unique_ptr<Process> _daemon;
    std::string _address;
};

// Reads one line from fd within the time-out; throws on time-out or end of stream.
std::string ReadLineFrom(int fd, std::chrono::milliseconds timeout);

}  // namespace Velloran::Testing
