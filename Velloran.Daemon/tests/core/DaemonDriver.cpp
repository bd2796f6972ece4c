/*
 * Sets up a private program folder around the built service, starts the service as a child process
 * and talks to it in length-prefixed frames over its stdin and stdout. The fake helper programs
 * leave marker files in the folder, and the wait methods poll for those files until a deadline.
 * Writes go through one loop that copes with partial writes, reads through one that keeps a single
 * deadline for a whole frame. A folder has to outlive the driver started from it, because its
 * destructor deletes the tree.
 */
#include "DaemonDriver.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace Velloran::Daemon::Testing {

ProgramFolder::ProgramFolder(CrashReporter crashReporter) {
    // Process id and clock ticks together keep folders apart, both between test processes running
    // side by side and between folders made in turn by one process.
    _path = Velloran::Testing::TestRoot() / "tmp" /
            ("program-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(_path);
    // A link, not a symlink: the service's own folder is where /proc/self/exe says it is.
    const fs::path built = Velloran::Testing::BinDir() / "Velloran.Daemon";
    // A hard link cannot cross file systems. In that case the error code is set and the binary is
    // copied instead; a failing copy throws.
    std::error_code ec;
    fs::create_hard_link(built, Daemon(), ec);
    if (ec)
        fs::copy_file(built, Daemon());
    // The script writes to a temporary name and then renames it, so a poller that sees
    // crash-arg.txt finds the whole argument and not a half-written one.
    if (crashReporter == CrashReporter::Fake)
        Velloran::Testing::WriteExecutable(
            _path / "Velloran.CrashHandler",
            "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/crash-arg.tmp\"\n"
            "mv \"$(dirname \"$0\")/crash-arg.tmp\" \"$(dirname \"$0\")/crash-arg.txt\"\n");
}

ProgramFolder::~ProgramFolder() {
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(_path, ec);
}

void ProgramFolder::AddFakeUpdater() {
    Velloran::Testing::WriteExecutable(_path / "Velloran.Updater",
                                       "#!/bin/sh\ntouch \"$(dirname \"$0\")/updater-started\"\n");
}

std::optional<std::string> ProgramFolder::WaitForCrashArgument(
    std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 20 ms. A timeout of zero returns nullopt without looking for the file even once.
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(_path / "crash-arg.txt"))
            return Velloran::Testing::ReadFile(_path / "crash-arg.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

bool ProgramFolder::UpdaterStarted(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(_path / "updater-started"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

namespace {

// The first element of Argv is the executable path, then come the caller's arguments. Stderr is
// inherited, so what the service prints there shows up with the test's own output and cannot mix
// with the frames on stdout.
Process StartDaemon(const fs::path& executable, std::vector<std::string> arguments) {
    ProcessStartInfo info;
    info.Argv.push_back(executable.string());
    for (auto& argument : arguments)
        info.Argv.push_back(std::move(argument));
    info.Stdin = StdStream::Pipe;
    info.Stdout = StdStream::Pipe;
    info.Stderr = StdStream::Inherit;
    return Process::Start(info);
}

}  // namespace

// Ignoring SIGPIPE applies to the whole test process and stays in force afterwards. A write to a
// closed pipe then fails with EPIPE, which WriteRaw reports as false.
DaemonDriver::DaemonDriver(const fs::path& executable, std::vector<std::string> arguments)
    : _process(StartDaemon(executable, std::move(arguments))) {
    // The test process must survive writing to a service that has already ended.
    ::signal(SIGPIPE, SIG_IGN);
}

bool DaemonDriver::WriteRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        // A pipe may take only part of a large body, so the view shrinks by what was accepted and
        // the loop goes on with the rest.
        const ssize_t n = ::write(_process.StdinFd(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool DaemonDriver::WriteFrame(std::string_view body) {
    const auto length = static_cast<uint32_t>(body.size());
    std::string frame;
    // The length goes out lowest byte first: a body of 12 bytes gets the header 0C 00 00 00.
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    frame.append(body);
    return WriteRaw(frame);
}

// Fills the whole buffer or returns false; on false, bytes already read are lost to later calls.
// The deadline is a point in time, so data trickling in does not extend the wait.
bool DaemonDriver::ReadBytes(char* buffer, size_t size,
                             std::chrono::steady_clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        // The cast drops fractions, so less than one millisecond left counts as expired. That also
        // keeps a negative value from reaching poll, where it would mean waiting without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{_process.StdoutFd(), POLLIN, 0};
        const int r = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // When the service closes its output, poll reports the descriptor as ready and read
        // returns 0, which ends the wait before the deadline.
        const ssize_t n = ::read(_process.StdoutFd(), buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> DaemonDriver::ReadFrame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    unsigned char header[4];
    if (!ReadBytes(reinterpret_cast<char*>(header), 4, deadline))
        return std::nullopt;
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more moved by
    // 24 would not fit a signed int.
    const uint32_t length =
        header[0] | header[1] << 8 | header[2] << 16 | uint32_t{header[3]} << 24;
    std::string body(length, '\0');
    // Header and body share one deadline. An empty body succeeds at once, because there is nothing
    // left to read.
    if (!ReadBytes(body.data(), length, deadline))
        return std::nullopt;
    return body;
}

void DaemonDriver::Kill() {
    _process.Kill(SIGKILL);
    _process.WaitForExit(-1);
}

std::optional<int> DaemonDriver::WaitForExit(std::chrono::milliseconds timeout) {
    // The result of this first wait is what the caller gets, so a service that had to be killed
    // yields nullopt and not the status of the kill.
    auto code = _process.WaitForExit(static_cast<int>(timeout.count()));
    if (!code) {
        _process.Kill(SIGKILL);
        _process.WaitForExit(-1);
    }
    return code;
}

}  // namespace Velloran::Daemon::Testing
