/*
 * Runs a program with its standard input and output on pipes, talks to it and collects its exit
 * code. Fill moves output from the pipe into _pending, and ReadExactly and ReadLine cut their
 * results from the front of that buffer, so the two can be mixed and surplus bytes serve the next
 * call. Reads and waits take a time limit, while Write blocks until the child has room for the
 * bytes. Wait does all the reaping, and both Terminate and the destructor build on it.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace Velloran::Testing {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these descriptors out of the child, which gets just the dup2 copies on 0
    // and 1. Were in[1] inherited, the child would hold its own input open and never see its end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);

    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The pointers lead into the strings of env, so env must be complete before they are taken.
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);

    // The first argument is used as a path as it stands, with no search through PATH, and argv
    // must not be empty.
    const int rc = ::posix_spawn(&_pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    // The parent gives up the child's ends: while it held out[1] itself, reading would never reach
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    _stdin = in[1];
    _stdout = out[0];
    // posix_spawn returns its error instead of setting errno. The destructor does not run after a
    // throw here, so the pipes are closed by hand.
    if (rc != 0) {
        ::close(_stdin);
        ::close(_stdout);
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv[0]);
    }
    ::signal(SIGPIPE, SIG_IGN);
}

// A child that reads to the end of its input gets five seconds to finish by itself. After SIGKILL
// the second Wait reaps it, so no zombie stays behind.
ChildProcess::~ChildProcess() {
    CloseStdin();
    if (!Wait(5)) {
        ::kill(_pid, SIGKILL);
        Wait(5);
    }
    if (_stdout >= 0) {
        ::close(_stdout);
    }
}

void ChildProcess::Terminate() {
    // Also keeps the signal from a pid that is already reaped and may belong to another process.
    if (!Wait(0)) {
        ::kill(_pid, SIGTERM);
        if (!Wait(5)) {
            ::kill(_pid, SIGKILL);
            Wait(5);
        }
    }
}

void ChildProcess::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(_stdin, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // SIGPIPE is ignored from the constructor on, so a child that is gone shows up here as
            // EPIPE and does not end the test process.
            throw std::system_error(errno, std::generic_category(), "write to child");
        }
        // A pipe may take part of the bytes; the loop sends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ChildProcess::CloseStdin() {
    if (_stdin >= 0) {
        ::close(_stdin);
        // Makes a later call harmless, such as the destructor's after a test closed the input.
        _stdin = -1;
    }
}

// Returns true after one successful read, however few bytes it brought. Timeout, end of output and
// errors all give false.
bool ChildProcess::Fill(double timeoutSeconds) {
    const auto deadline = DeadlineAfter(timeoutSeconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // With 0 ms left poll still looks once without waiting.
        if (left.count() < 0) {
            return false;
        }
        pollfd fd{_stdout, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[65536];
        const ssize_t n = ::read(_stdout, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        _pending.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> ChildProcess::ReadExactly(std::size_t count, double timeoutSeconds) {
    const auto deadline = DeadlineAfter(timeoutSeconds);
    while (_pending.size() < count) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // On failure the bytes read so far stay in _pending for a later call.
        if (left <= 0 || !Fill(left)) {
            return std::nullopt;
        }
    }
    std::string bytes = _pending.substr(0, count);
    _pending.erase(0, count);
    return bytes;
}

std::optional<std::string> ChildProcess::ReadLine(double timeoutSeconds) {
    const auto deadline = DeadlineAfter(timeoutSeconds);
    for (;;) {
        const std::size_t end = _pending.find('\n');
        if (end != std::string::npos) {
            // The newline is dropped but a "\r" before it stays. With "ab\ncd" pending this
            // returns "ab" and keeps "cd", which is no line until its newline comes.
            std::string line = _pending.substr(0, end);
            _pending.erase(0, end + 1);
            return line;
        }
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !Fill(left)) {
            return std::nullopt;
        }
    }
}

std::optional<int> ChildProcess::Wait(double timeoutSeconds) {
    // Once the child is reaped waitpid would fail for it, so later calls answer from the stored
    // code.
    if (_exitCode) {
        return _exitCode;
    }
    const auto deadline = DeadlineAfter(timeoutSeconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            // A child ended by SIGTERM gives 128 + 15 = 143.
            _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return _exitCode;
        }
        // Tested after waitpid, so a timeout of 0 still notices a child that has ended.
        if (done < 0 || Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace Velloran::Testing
