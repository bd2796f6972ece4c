/*
 * Runs a separate dbus-daemon for a test: it writes a configuration into a temporary folder,
 * starts the daemon and reads from its output the address clients must use. Environment passes
 * that address on to child processes in place of the inherited one. ReadLineFrom is the handshake
 * shared with the other test servers that report on standard output.
 */
#include "native/toast/tests/support/PrivateSessionBus.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace Velloran::Testing {

std::string ReadLineFrom(int fd, std::chrono::milliseconds timeout) {
    // One deadline covers the whole line; the remaining time is worked out again before each byte.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("timed out waiting for a line from a child process");
        }
        char c = 0;
        // Reads single bytes so that nothing after the newline is taken from the pipe.
        if (read(fd, &c, 1) != 1) {
            throw std::runtime_error("child process closed its output before a full line");
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

PrivateSessionBus::PrivateSessionBus(
    const std::vector<std::pair<std::string, std::string>>& serviceFiles) {
    const auto services = _dir / "services";
    std::filesystem::create_directories(services);
    for (const auto& [name, content] : serviceFiles) {
        WriteFile(services / name, content);
    }
    const auto config = _dir / "session.conf";
    // With unix:dir the daemon picks the socket name itself, so the address is known only once it
    // prints it. The open policy lets a test program own the notification name.
    WriteFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:dir=" +
                  _dir.Path().string() +
                  "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <servicedir>" +
                  services.string() +
                  "</servicedir>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    ProcessStartInfo info;
    // --nofork keeps the daemon as our direct child, so that Stop can signal it and wait for it.
    info.Argv = {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--print-address=1",
                 "--nofork", "--nopidfile"};
    info.Stdout = StdStream::Pipe;
    info.Stderr = StdStream::Inherit;
    _daemon = std::make_unique<Process>(Process::Start(info));
    _address = ReadLineFrom(_daemon->StdoutFd(), std::chrono::seconds(10));
}

PrivateSessionBus::~PrivateSessionBus() {
    Stop();
}

// Resetting the pointer makes a second call do nothing, as when the destructor follows an explicit
// Stop.
void PrivateSessionBus::Stop() {
    if (_daemon) {
        _daemon->Kill(SIGTERM);
        _daemon->WaitForExit(5000);
        _daemon.reset();
    }
}

std::vector<std::string> PrivateSessionBus::Environment(
    const std::vector<std::string>& extra) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // Matches only at position 0. The inherited entry is dropped because with two entries it
        // would be up to the child which one it reads.
        if (std::string_view(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + _address);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace Velloran::Testing
