#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velloran::Testing {

// A child process with pipes to its standard input and output, for tests that talk to it
// while it runs. Standard error is inherited, so the child's complaints show in the test log.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Throws when the child's input is gone.
    void Write(std::string_view bytes);
    void WriteLine(std::string_view line) { Write(std::string(line) + "\n"); }
    void CloseStdin();

    // Exactly `count` bytes of output; nullopt when the output ends or time runs out first.
    std::optional<std::string> ReadExactly(std::size_t count, double timeoutSeconds);
    // One output line without its line end; nullopt on end of output or time-out.
    std::optional<std::string> ReadLine(double timeoutSeconds);

    // Exit code (128 + signal when killed); nullopt when it is still running after the wait.
    std::optional<int> Wait(double timeoutSeconds);
    // SIGTERM, then SIGKILL when it has not ended within a few seconds.
    void Terminate();
    pid_t Pid() const { return _pid; }

private:
    bool Fill(double timeoutSeconds);

    pid_t _pid = -1;
    int _stdin = -1;
    int _stdout = -1;
    std::string _pending;
    std::optional<int> _exitCode;
};

}  // namespace Velloran::Testing
