// Time from spawning the service to its first Pong over native messaging.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Process.h"
#include "common/UpdateReminderConfig.h"

using namespace Velloran;
using Clock = std::chrono::steady_clock;

namespace {

// Loops because a pipe may hand over the reply in pieces. The 10 second limit applies to each
// wait, not to the whole read; a timeout, an error or end of file gives false.
bool ReadExactly(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Starts the service, sends one ping and returns the milliseconds until the reply is complete. A
// failed write or read ends the benchmark with code 2 or 3, so no partial time enters the figures.
double OneRun(const std::string& daemon) {
    ProcessStartInfo info;
    info.Argv = {daemon, "chrome-extension://bench/"};
    info.Stdin = StdStream::Pipe;
    info.Stdout = StdStream::Pipe;
    const auto start = Clock::now();
    Process process = Process::Start(info);
    // Native messaging puts a 32-bit length in native byte order before the JSON: 0x0c is 12, the
    // length of {"action":0}. The explicit 4 is needed because the zero bytes would otherwise end
    // the string early.
    const std::string ping = std::string("\x0c\x00\x00\x00", 4) + R"({"action":0})";
    if (::write(process.StdinFd(), ping.data(), ping.size()) != static_cast<ssize_t>(ping.size()))
        std::exit(2);
    char reply[44];
    if (!ReadExactly(process.StdoutFd(), reply, sizeof reply))
        std::exit(3);
    // Taken before stdin is closed, so the service's shutdown is not part of the figure.
    const auto elapsed = Clock::now() - start;
    process.CloseStdin();
    process.WaitForExit(5000);
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string daemon = argc > 1 ? argv[1] : VELLORAN_DAEMON_PATH;
    // The service empties its exchange folder and writes its log: keep that private.
    const auto root =
        std::filesystem::temp_directory_path() / ("velloran-bench-" + std::to_string(::getpid()));
    // The process id in the name keeps two benchmarks running at once out of each other's folder.
    std::filesystem::create_directories(root);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    // The reminder far ahead: the service must not start the real updater from here.
    Velloran::UpdateReminderConfig::SetRemindAfter(
        *Velloran::DateTime::ParseIso("9000-01-01T00:00:00Z"));
    Velloran::UpdateReminderConfig::SetLastChecked(Velloran::DateTime::UtcNow());
    // Saved after both values are set and before the first run, so even the warm-up finds the
    // reminder postponed.
    Velloran::UpdateReminderConfig::Save();

    OneRun(daemon);  // warm the page cache
    std::vector<double> runs;
    for (int i = 0; i < 20; ++i)
        runs.push_back(OneRun(daemon));
    std::sort(runs.begin(), runs.end());
    std::printf(
        "spawn to first Pong (native messaging), 20 runs: median %.2f ms, min %.2f ms, max %.2f "
        "ms\n",
        (runs[9] + runs[10]) / 2, runs.front(), runs.back());
    std::filesystem::remove_all(root);
    return 0;
}
