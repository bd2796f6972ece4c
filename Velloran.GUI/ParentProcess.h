#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace Velloran::Gui {

// A handle on the process that started this one. It stays valid when the parent exits, and
// a later process with the same ID is never mistaken for it.
class ParentProcess {
public:
    ParentProcess(pid_t id, int pidFd, std::string name);
    ParentProcess(ParentProcess&& other) noexcept;
    ParentProcess& operator=(ParentProcess&& other) noexcept;
    ParentProcess(const ParentProcess&) = delete;
    ParentProcess& operator=(const ParentProcess&) = delete;
    ~ParentProcess();

    pid_t Id() const { return _id; }
    // File name of the parent's executable; empty when the system does not tell.
    const std::string& Name() const { return _name; }
    bool HasExited() const;
    // Waits at most timeoutMs (negative: without limit); true when the parent has exited.
    bool WaitForExit(int timeoutMs) const;

private:
    pid_t _id;
    int _pidFd;  // -1 when the kernel has no pidfd; then reparenting tells the exit
    std::string _name;
};

class ParentProcessUtilities {
public:
    // The parent with the ID recorded at start, or none when it has gone already.
    // Throws std::system_error when the system refuses the query.
    static std::optional<ParentProcess> GetParentProcess(pid_t recordedParentId);
};

// Body of the watcher thread: when the parent is the bridge service, ends the process with
// exit code 1 as soon as the parent exits; otherwise returns at once.
void WatchParentProcess(pid_t recordedParentId);
// Starts WatchParentProcess on a detached background thread.
void StartParentProcessWatch(pid_t recordedParentId);

inline constexpr const char* BridgeServiceName = "Velloran.Daemon";

}  // namespace Velloran::Gui
