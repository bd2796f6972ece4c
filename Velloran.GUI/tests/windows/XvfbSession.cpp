/*
 * Starts a separate X server for a test and drives it through command-line tools. The constructor
 * waits for the server to report its display number, and the other methods pass that display to
 * each tool they run. Window ids travel as the text xdotool prints: FindWindow yields one and
 * Geometry takes it back. The destructor stops the server.
 */
#include "Velloran.GUI/tests/windows/XvfbSession.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "tests/support/TestSupport.h"

namespace Velloran::Gui::Testing {

XvfbSession::XvfbSession(int width, int height) {
    // Each xdotool call is a short-lived client; -noreset stops the server from resetting itself
    // when the last client disconnects.
    ProcessStartInfo info;
    // -displayfd 1: the server picks a free display and writes its number on stdout.
    info.Argv = {
        "/usr/bin/Xvfb", "-displayfd", "1",
        "-screen",       "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten",     "tcp",        "-noreset"};
    info.Stdout = StdStream::Pipe;
    info.NewSession = true;
    _server.emplace(Velloran::Process::Start(info));
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so it counts as complete only at the newline. The 200 ms
    // poll lets the deadline be checked while the server is silent.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{_server->StdoutFd(), POLLIN, 0};
        if (::poll(&entry, 1, 200) <= 0) {
            continue;
        }
        char buffer[32];
        const ssize_t n = ::read(_server->StdoutFd(), buffer, sizeof buffer);
        // End of file here means the server closed its output without finishing the line, so the
        // display stays empty.
        if (n <= 0) {
            break;
        }
        number.append(buffer, static_cast<size_t>(n));
    }
    if (number.find('\n') != std::string::npos) {
        // Output "99\n" becomes ":99".
        _display = ":" + number.substr(0, number.find('\n'));
    }
}

XvfbSession::~XvfbSession() {
    if (_server) {
        _server->Kill(SIGTERM);
        _server->WaitForExit(5000);
    }
}

std::string XvfbSession::Xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Velloran::Testing::RunProcess(argv, {}, 30, {"DISPLAY=" + _display}).Stdout;
}

std::optional<std::string> XvfbSession::FindWindow(const std::string& windowClass,
                                                   const std::string& title,
                                                   double timeoutSeconds) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000));
    // The body runs before the deadline is checked, so a zero timeout still makes one search.
    do {
        std::istringstream ids(Xdotool({"search", "--onlyvisible", "--class", windowClass}));
        for (std::string id; std::getline(ids, id);) {
            std::string name = Xdotool({"getwindowname", id});
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
                name.pop_back();
            }
            // The search narrows by class only; comparing the whole title here rejects windows
            // whose title merely contains the wanted one.
            if (name == title) {
                return id;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

WindowGeometry XvfbSession::Geometry(const std::string& window) const {
    WindowGeometry geometry;
    std::istringstream lines(Xdotool({"getwindowgeometry", "--shell", window}));
    // Lines have the form "WIDTH=800"; other keys are ignored, and a field with no line stays 0,
    // so a failed call gives an all-zero geometry.
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") {
            geometry.X = value;
        } else if (key == "Y") {
            geometry.Y = value;
        } else if (key == "WIDTH") {
            geometry.Width = value;
        } else if (key == "HEIGHT") {
            geometry.Height = value;
        }
    }
    return geometry;
}

bool XvfbSession::Screenshot(const std::filesystem::path& png) const {
    std::filesystem::create_directories(png.parent_path());
    const auto result = Velloran::Testing::RunProcess(
        {"/usr/bin/import", "-display", _display, "-window", "root", png.string()}, {}, 30);
    // A zero exit code alone is not enough; the file must exist too.
    return result.ExitCode == 0 && std::filesystem::exists(png);
}

}  // namespace Velloran::Gui::Testing
