/*
 * Starts child processes with posix_spawn, feeds and drains their pipes, and reaps them. Start
 * prepares the child's streams, signal state, arguments and environment, then returns a Process
 * holding the pid, a pidfd where one can be opened, and the parent's pipe ends. The token overload
 * of WaitForExit runs one poll loop over cancellation, pipes and exit, and leaves the reaping to
 * the timeout overload, which stores the exit code and sets _reaped; from then on the pid is
 * neither signalled nor waited for. Destroying or assigning over a Process closes its descriptors
 * and leaves an unreaped child to a detached thread.
 */
#include "common/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace Velloran {

namespace {

// Takes the error as a parameter so that callers can save errno before their cleanup changes it,
// and because posix_spawn returns its error instead of setting errno.
[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Resets the caller's variable, so a second call does nothing and later `>= 0` tests see the
// descriptor as gone.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A normal exit(3) gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int ExitCodeFromStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// A pidfd becomes readable when the process ends, so poll can wait for it. On -1 the wait
// functions fall back to asking waitpid at intervals.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

// The spawn's file actions and attributes, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attr);
    }
};

// Reads what is available; false once the pipe has reached its end (or failed).
bool ReadAvailable(int fd, std::string& out) {
    char buffer[65536];
    // Reads until the pipe is empty, so the descriptor must be non-blocking; otherwise the last
    // read would wait for more output.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        // An empty pipe that is still open counts as success. Other errors look like end of file
        // to the caller, which then closes the descriptor.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Writes to a pipe without letting a closed reader raise SIGPIPE in this process.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t size) {
    // The SIGPIPE of a failed write goes to the writing thread, so blocking it in this thread
    // alone is enough.
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the write is not ours and must not be swallowed below.
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    // The calls below can change errno, and the caller compares it with EAGAIN.
    const int error = errno;
    if (n < 0 && error == EPIPE && !alreadyPending) {
        // Takes the signal off the pending set without waiting. This has to come before the old
        // mask is restored, or the signal would be delivered then.
        const timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    errno = error;
    return n;
}

}  // namespace

Process Process::Start(const ProcessStartInfo& info) {
    if (info.Argv.empty() || info.Argv.front().empty())
        throw std::invalid_argument("Process::Start needs an executable path");

    Process process;
    SpawnSetup setup;
    int childEnds[3] = {-1, -1, -1};
    // The three arrays are indexed by the child's descriptor number: 0 stdin, 1 stdout, 2 stderr.
    int* parentEnds[3] = {&process._stdin, &process._stdout, &process._stderr};
    const StdStream modes[3] = {info.Stdin, info.Stdout, info.Stderr};
    auto closeChildEnds = [&] {
        for (int& fd : childEnds)
            CloseFd(fd);
    };

    for (int target = 0; target < 3; ++target) {
        switch (modes[target]) {
            case StdStream::Null:
                posix_spawn_file_actions_addopen(&setup.Actions, target, "/dev/null",
                                                 target == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case StdStream::Pipe: {
                int fds[2];
                // Close-on-exec keeps these descriptors out of children that other threads start
                // meanwhile. The copy that dup2 makes at 0, 1 or 2 does not carry the flag, so the
                // child keeps that one.
                if (::pipe2(fds, O_CLOEXEC) != 0) {
                    const int error = errno;
                    closeChildEnds();
                    process.CloseAll();
                    ThrowErrno(error, "pipe2");
                }
                // stdin: the child reads fds[0]; stdout/stderr: the child writes fds[1].
                childEnds[target] = target == 0 ? fds[0] : fds[1];
                *parentEnds[target] = target == 0 ? fds[1] : fds[0];
                posix_spawn_file_actions_adddup2(&setup.Actions, childEnds[target], target);
                break;
            }
            case StdStream::Inherit:
                break;
        }
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // File actions run in the order they were added, so this must follow the dup2 actions, whose
    // sources are among the descriptors it closes.
    posix_spawn_file_actions_addclosefrom_np(&setup.Actions, 3);
#endif
    // The folder changes before the exec, so a relative Argv[0] is looked up from the new folder.
    if (!info.WorkingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.Actions, info.WorkingDirectory.c_str());

    // The child starts with default signal handling and nothing blocked, whatever this
    // process ignores (SIGPIPE under native messaging) or blocks.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.Attr, &all);
    posix_spawnattr_setsigmask(&setup.Attr, &none);
    // posix_spawn ignores the signal set and mask above unless these flags are set.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A session leader's pid is also its process group id, which Kill relies on when it signals
    // -_pid.
    if (info.NewSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.Attr, flags);

    std::vector<char*> argv;
    // The pointers borrow from `info`, which outlives the spawn call; the array must end with a
    // null pointer.
    argv.reserve(info.Argv.size() + 1);
    for (const auto& arg : info.Argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    char** env = environ;
    // An engaged but empty vector gives the child an empty environment, unlike nullopt.
    if (info.Environment) {
        for (const auto& entry : *info.Environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, info.Argv.front().c_str(), &setup.Actions, &setup.Attr,
                                    argv.data(), env);
    // The parent must drop its copies of the child's ends: while it held a write end itself,
    // reading stdout or stderr would never reach end of file.
    closeChildEnds();
    if (error != 0) {
        process.CloseAll();
        ThrowErrno(error, "Cannot start " + info.Argv.front());
    }
    process._pid = pid;
    process._newSession = info.NewSession;
    process._pidfd = OpenPidFd(pid);
    return process;
}

pid_t Process::StartDetached(ProcessStartInfo info) {
    info.NewSession = true;
    Process process = Start(info);
    // Read first, because ReapInBackground resets the pid to -1.
    const pid_t pid = process.Pid();
    process.CloseAll();
    process.ReapInBackground();
    return pid;
}

// The members start at their defaults, so the assignment finds nothing of its own to close or
// reap.
Process::Process(Process&& other) noexcept {
    *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        CloseAll();
        ReapInBackground();
        // The source is left with -1 everywhere, so its destructor neither closes nor reaps what
        // this object now owns.
        _pid = std::exchange(other._pid, -1);
        _pidfd = std::exchange(other._pidfd, -1);
        _stdin = std::exchange(other._stdin, -1);
        _stdout = std::exchange(other._stdout, -1);
        _stderr = std::exchange(other._stderr, -1);
        _newSession = other._newSession;
        _reaped = std::exchange(other._reaped, false);
        _exitCode = other._exitCode;
    }
    return *this;
}

Process::~Process() {
    CloseAll();
    ReapInBackground();
}

void Process::CloseAll() {
    CloseFd(_stdin);
    CloseFd(_stdout);
    CloseFd(_stderr);
}

void Process::CloseStdin() {
    CloseFd(_stdin);
}

// The thread gets a copy of the pid, not `this`, because it may outlive the object: it sits in
// waitpid until the child ends. Resetting the fields lets the destructor or an assignment call
// this again without effect.
void Process::ReapInBackground() {
    CloseFd(_pidfd);
    if (_pid > 0 && !_reaped) {
        const pid_t pid = _pid;
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    _pid = -1;
    _reaped = false;
}

// Once reaped, the pid may belong to an unrelated process, hence the early return. With NewSession
// the negative pid reaches the child's whole process group.
void Process::Kill(int signal) {
    if (_pid <= 0 || _reaped)
        return;
    if (_newSession)
        ::kill(-_pid, signal);
    else
        ::kill(_pid, signal);
}

// With a pidfd, poll does the waiting and waitpid just collects the status; without one, waitpid
// is tried every 10 ms. A negative timeout waits without limit and 0 checks once. The result is
// also nullopt when there is no child or waitpid fails.
std::optional<int> Process::WaitForExit(int timeoutMs) {
    if (_reaped)
        return _exitCode;
    if (_pid <= 0)
        return std::nullopt;
    if (_pidfd >= 0) {
        pollfd fd{_pidfd, POLLIN, 0};
        int n;
        do {
            n = ::poll(&fd, 1, timeoutMs);
        } while (n < 0 && errno == EINTR);
        if (n == 0)
            return std::nullopt;
    }
    int status = 0;
    const int flags = _pidfd >= 0 ? 0 : WNOHANG;
    // Without a pidfd, a timeout of 25 gives tries at 0, 10, 20 and 30 ms before giving up, so the
    // wait is rounded up to the next 10 ms.
    for (int waited = 0;; waited += 10) {
        const pid_t r = ::waitpid(_pid, &status, flags);
        if (r == _pid)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return std::nullopt;
        if (timeoutMs >= 0 && waited >= timeoutMs)
            return std::nullopt;
        ::usleep(10'000);
    }
    // Later calls answer from these fields, since waitpid can report a child's end just once.
    _reaped = true;
    _exitCode = ExitCodeFromStatus(status);
    return _exitCode;
}

// Each pass rebuilds the poll set from the descriptors still open, looks at cancellation first,
// then moves data, then checks for exit.
ProcessResult Process::WaitForExit(const CancellationToken& token, std::string_view stdinData,
                                   OnCancel onCancel) {
    ProcessResult result;
    if (_reaped) {
        result.ExitCode = _exitCode;
        return result;
    }
    if (_pid <= 0)
        throw std::logic_error("Process::WaitForExit without a child");

    // The callback below writes to this eventfd, which lets one poll call wake up for cancellation
    // as well as for the pipes.
    const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd < 0)
        ThrowErrno(errno, "eventfd");
    // Declared before `registration` and so destroyed after it: the descriptor stays open as long
    // as the registration exists.
    struct CancelFdCloser {
        int Fd;
        ~CancelFdCloser() { ::close(Fd); }
    } closer{cancelFd};
    CancellationRegistration registration = token.Register([cancelFd] {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(cancelFd, &one, sizeof one);
    });

    // One thread serves all the pipes. If a write to stdin blocked while the child was itself
    // stuck on a full stdout, neither side could go on.
    for (int fd : {_stdin, _stdout, _stderr})
        if (fd >= 0)
            SetNonBlocking(fd);
    size_t written = 0;
    // Without input, closing at once gives a child that reads stdin its end of file.
    if (_stdin >= 0 && stdinData.empty())
        CloseStdin();

    bool exited = false;
    while (!exited) {
        pollfd fds[5];
        int count = 0;
        // A slot of -1 means the descriptor is not polled in this pass.
        int stdinSlot = -1, stdoutSlot = -1, stderrSlot = -1, pidSlot = -1;
        fds[count] = {cancelFd, POLLIN, 0};
        const int cancelSlot = count++;
        if (_stdin >= 0) {
            stdinSlot = count;
            fds[count++] = {_stdin, POLLOUT, 0};
        }
        if (_stdout >= 0) {
            stdoutSlot = count;
            fds[count++] = {_stdout, POLLIN, 0};
        }
        if (_stderr >= 0) {
            stderrSlot = count;
            fds[count++] = {_stderr, POLLIN, 0};
        }
        if (_pidfd >= 0) {
            pidSlot = count;
            fds[count++] = {_pidfd, POLLIN, 0};
        }
        // Without a pidfd nothing signals the exit, so poll returns every 20 ms and the end of the
        // loop asks waitpid.
        const int n = ::poll(fds, count, _pidfd >= 0 ? -1 : 20);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, "poll");
        }
        if (fds[cancelSlot].revents) {
            // With LeaveRunning _pid stays set, so the destructor can still hand the child to the
            // background reaper.
            if (onCancel == OnCancel::Kill) {
                Kill(SIGKILL);
                WaitForExit(-1);
            }
            CloseAll();
            throw OperationCanceledException();
        }
        if (stdinSlot >= 0 && fds[stdinSlot].revents) {
            // A child that closed its stdin also sets revents; the write then fails with EPIPE and
            // stdin is closed below, while waiting goes on. A short write only advances `written`,
            // and the rest follows in later passes.
            const ssize_t w = WriteNoSigpipe(_stdin, stdinData.data() + written,
                                             std::min<size_t>(stdinData.size() - written, 65536));
            if (w > 0)
                written += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN) || written == stdinData.size())
                CloseStdin();
        }
        // At end of file the descriptor has to leave the poll set, or its hang-up event would wake
        // poll again at once, over and over.
        if (stdoutSlot >= 0 && fds[stdoutSlot].revents && !ReadAvailable(_stdout, result.Stdout))
            CloseFd(_stdout);
        if (stderrSlot >= 0 && fds[stderrSlot].revents && !ReadAvailable(_stderr, result.Stderr))
            CloseFd(_stderr);
        // The child's exit ends the loop even if a pipe is still open, because a process it
        // started may hold the write end much longer.
        if (pidSlot >= 0 ? fds[pidSlot].revents != 0 : WaitForExit(0).has_value())
            exited = true;
    }
    // With a pidfd this does the reaping; without one the loop has already done it and this
    // returns at once.
    WaitForExit(-1);
    // Everything the child wrote before it ended is already in the pipes.
    if (_stdout >= 0)
        ReadAvailable(_stdout, result.Stdout);
    if (_stderr >= 0)
        ReadAvailable(_stderr, result.Stderr);
    CloseAll();
    result.ExitCode = _exitCode;
    return result;
}

}  // namespace Velloran
