#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Cancellation.h"

namespace Velloran {

// Where a child's standard stream goes. Nothing is ever handed to a shell.
enum class StdStream {
    Null,     // /dev/null
    Pipe,     // a pipe owned by the Process object
    Inherit,  // the parent's stream (never use for stdout under native messaging)
};

struct ProcessStartInfo {
    std::vector<std::string> Argv;  // Argv[0] is the executable path; no PATH lookup
    StdStream Stdin = StdStream::Null;
    StdStream Stdout = StdStream::Null;
    StdStream Stderr = StdStream::Null;
    bool NewSession = false;                              // setsid: outlives a killed process group
    std::filesystem::path WorkingDirectory;               // empty: the parent's
    std::optional<std::vector<std::string>> Environment;  // "K=V" entries; nullopt: inherit
};

// What WaitForExit does with a running child when its token is cancelled.
enum class OnCancel {
    Kill,         // kill the child (its session with NewSession) and reap it
    LeaveRunning  // stop waiting and close the pipes; the child runs on and is reaped in
                  // the background once the Process is destroyed
};

struct ProcessResult {
    int ExitCode = -1;   // 128 + signal number when the child was killed by a signal
    std::string Stdout;  // filled only for StdStream::Pipe
    std::string Stderr;
};

// A child started with posix_spawn. All other descriptors are closed in the child and
// signal dispositions and mask are reset. A Process that goes out of scope while its
// child runs hands it to a background reaper, so no zombie is left.
class Process {
public:
    // Throws std::system_error (for example ENOENT when the executable is missing).
    static Process Start(const ProcessStartInfo& info);
    // Starts in a new session and reaps in the background; returns the child's pid.
    static pid_t StartDetached(ProcessStartInfo info);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t Pid() const { return _pid; }
    // Pipe ends held by the parent; -1 unless the stream is StdStream::Pipe.
    int StdinFd() const { return _stdin; }
    int StdoutFd() const { return _stdout; }
    int StderrFd() const { return _stderr; }
    void CloseStdin();

    // Writes `stdinData` (then closes stdin) and collects piped stdout and stderr while
    // waiting, so large output cannot deadlock. On cancellation OperationCanceledException
    // is thrown after the child has been killed (its whole session when started with
    // NewSession) and reaped, or, with OnCancel::LeaveRunning, while it still runs.
    ProcessResult WaitForExit(const CancellationToken& token = {}, std::string_view stdinData = {},
                              OnCancel onCancel = OnCancel::Kill);
    // Waits at most timeoutMs without reading pipes; the exit code once exited.
    std::optional<int> WaitForExit(int timeoutMs);
    // Sends a signal to the child (the session with NewSession) if it has not been reaped.
    void Kill(int signal);

private:
    Process() = default;
    void ReapInBackground();
    void CloseAll();

    pid_t _pid = -1;
    int _pidfd = -1;
    int _stdin = -1;
    int _stdout = -1;
    int _stderr = -1;
    bool _newSession = false;
    bool _reaped = false;
    int _exitCode = -1;
};

}  // namespace Velloran
