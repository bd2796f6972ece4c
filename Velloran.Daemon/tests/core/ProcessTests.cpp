// common/Process: the spawn wrapper the service, the updater and the signing tests share.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "common/Process.h"
#include "tests/support/TestSupport.h"

namespace Velloran {
namespace {

using namespace std::chrono_literals;

// With sh -c the word after the script becomes $0, so arguments appended by a test start at $1.
ProcessStartInfo Shell(const std::string& script) {
    ProcessStartInfo info;
    info.Argv = {"/bin/sh", "-c", script, "sh"};
    return info;
}

TEST(Process, ExitCodeAndArgumentsPassedVerbatim) {
    ProcessStartInfo info = Shell("printf '%s|' \"$@\"; exit 3");
    // printf repeats its format for each argument, so every one ends in a bar. The final empty
    // argument adds a bar of its own, and $HOME shows that no second shell expands the text.
    info.Argv.insert(info.Argv.end(), {"a b", "$HOME", "'\"", ""});
    info.Stdout = StdStream::Pipe;
    Process p = Process::Start(info);
    const ProcessResult r = p.WaitForExit();
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Stdout, "a b|$HOME|'\"||");
}

TEST(Process, LargeStdoutAndStderrWhileFeedingStdin) {
    // 4 MiB each way: any ordering mistake deadlocks on the 64 KiB pipe buffers.
    ProcessStartInfo info = Shell("cat; head -c 4194304 /dev/zero >&2");
    info.Stdin = info.Stdout = info.Stderr = StdStream::Pipe;
    Process p = Process::Start(info);
    const std::string input(4 << 20, 'q');
    // The wait must feed stdin and empty both outputs together, then close stdin, since cat ends
    // only at end of input.
    const ProcessResult r = p.WaitForExit({}, input);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stdout, input);
    EXPECT_EQ(r.Stderr.size(), 4u << 20);
}

TEST(Process, ChildThatStopsReadingDoesNotKillTheParent) {
    ProcessStartInfo info = Shell("exit 0");
    info.Stdin = StdStream::Pipe;
    Process p = Process::Start(info);
    // Ended but not reaped, so the input written below has no reader.
    siginfo_t ended{};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ended.si_pid == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(p.Pid()), &ended, WEXITED | WNOHANG | WNOWAIT),
                  0);
        if (ended.si_pid == 0)
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(ended.si_pid, 0) << "the child did not end";
    EXPECT_EQ(p.WaitForExit({}, std::string(1 << 20, 'x')).ExitCode, 0);
}

TEST(Process, NullStreamsAndSignalDefaultsInChild) {
    // The parent ignores SIGPIPE (as the service does); the child must not inherit that.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    // Exit 10 would mean stdin is a terminal and 11 that it held input. With SIGPIPE at its
    // default the shell then dies of its own signal, giving 128 + 13 = 141; if the signal were
    // still ignored, it would reach exit 0.
    ProcessStartInfo info = Shell("[ -t 0 ] && exit 10; read x && exit 11; kill -PIPE $$; exit 0");
    Process p = Process::Start(info);
    EXPECT_EQ(p.WaitForExit().ExitCode, 128 + SIGPIPE);
    ::signal(SIGPIPE, old);
}

TEST(Process, OnlyStandardDescriptorsAreInherited) {
    // Without O_CLOEXEC these two descriptors survive an exec, so they would appear in the listing
    // unless the wrapper keeps them from the child.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // deliberately without O_CLOEXEC
    ProcessStartInfo info;
    info.Argv = {"/bin/ls", "/proc/self/fd"};
    info.Stdout = StdStream::Pipe;
    Process p = Process::Start(info);
    const ProcessResult r = p.WaitForExit();
    ::close(fds[0]);
    ::close(fds[1]);
    // 0, 1, 2 and the descriptor ls opens for the listing.
    EXPECT_EQ(r.Stdout, "0\n1\n2\n3\n");
}

TEST(Process, MissingExecutableThrows) {
    ProcessStartInfo info;
    info.Argv = {"/nonexistent/Velloran.Nothing"};
    // The failure must come out of Start itself and not as an exit code of a child.
    EXPECT_THROW(Process::Start(info), std::system_error);
}

TEST(Process, CancellationKillsAndThrows) {
    // exec replaces the shell with sleep, so the kill hits the only process that holds stdout.
    ProcessStartInfo info = Shell("exec sleep 30");
    info.Stdout = StdStream::Pipe;
    Process p = Process::Start(info);
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        source.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(p.WaitForExit(source.Token()), OperationCanceledException);
    canceller.join();
    // Staying far below the 30 seconds shows that the child was killed and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Process, ExitEvenWhenAGrandchildKeepsStdoutOpen) {
    // The background sleep inherits stdout, so the pipe stays open for 30 seconds after the shell
    // has gone. The wait must go by the child's exit and still return what was written before it.
    ProcessStartInfo info = Shell("echo out; sleep 30 & exit 4");
    info.Stdout = StdStream::Pipe;
    // A new session makes the child a group leader, so its pid can serve as the group id in the
    // kill below.
    info.NewSession = true;
    Process p = Process::Start(info);
    const ProcessResult r = p.WaitForExit();
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_EQ(r.Stdout, "out\n");
    ::kill(-p.Pid(), SIGKILL);  // the sleeping grandchild, still in the child's group
}

TEST(Process, KilledBySignalReports128PlusSignal) {
    Process p = Process::Start(Shell("kill -TERM $$"));
    EXPECT_EQ(p.WaitForExit().ExitCode, 128 + SIGTERM);
}

TEST(Process, DetachedChildRunsInNewSessionAndIsReaped) {
    Velloran::Testing::TempDir dir;
    const auto marker = dir / "sid";
    // The session id goes to a .tmp file that is then renamed, so the marker is complete as soon
    // as it exists.
    const pid_t pid =
        Process::StartDetached(Shell("ps -o sid= -p $$ > '" + marker.string() + ".tmp'; mv '" +
                                     marker.string() + ".tmp' '" + marker.string() + "'"));
    for (int i = 0; i < 300 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(marker));
    // ps may pad the number with spaces, which std::stoi skips.
    EXPECT_EQ(std::stoi(Velloran::Testing::ReadFile(marker)), pid) << "session leader";
    // Reaped in the background: soon no such child remains.
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        // While the child runs, waitpid returns 0. It fails with ECHILD once the pid is no longer
        // a child of this process.
        gone = ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

TEST(Process, TimedWait) {
    Process p = Process::Start(Shell("sleep 0.2; exit 5"));
    // 10 ms is too short for a sleep of 200 ms. The empty result must leave the process running
    // for the next wait.
    EXPECT_EQ(p.WaitForExit(10), std::nullopt);
    EXPECT_EQ(p.WaitForExit(5000), 5);
    // The kernel hands out an exit status only once, so a later wait depends on the stored value.
    EXPECT_EQ(p.WaitForExit(0), 5) << "the result is kept";
}

}  // namespace
}  // namespace Velloran
