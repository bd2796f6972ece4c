#include "Velloran.GUI/ParentProcess.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "Velloran.GUI/ExitCodes.h"

namespace Velloran::Gui {
namespace {

std::string ExecutableFileName(pid_t id) {
    std::error_code error;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/exe", error);
    return error ? std::string() : exe.filename().string();
}

}  // namespace

ParentProcess::ParentProcess(pid_t id, int pidFd, std::string name)
    : _id(id), _pidFd(pidFd), _name(std::move(name)) {}

ParentProcess::ParentProcess(ParentProcess&& other) noexcept
    : _id(other._id), _pidFd(other._pidFd), _name(std::move(other._name)) {
    other._pidFd = -1;
}

ParentProcess& ParentProcess::operator=(ParentProcess&& other) noexcept {
    if (this != &other) {
        if (_pidFd >= 0) {
            ::close(_pidFd);
        }
        _id = other._id;
        _pidFd = other._pidFd;
        _name = std::move(other._name);
        other._pidFd = -1;
    }
    return *this;
}

ParentProcess::~ParentProcess() {
    if (_pidFd >= 0) {
        ::close(_pidFd);
    }
}

bool ParentProcess::HasExited() const {
    return WaitForExit(0);
}

bool ParentProcess::WaitForExit(int timeoutMs) const {
    if (_pidFd >= 0) {
        pollfd entry{_pidFd, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&entry, 1, timeoutMs);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            return ready > 0;
        }
    }
    // Without a pidfd: an orphan is handed to another parent, so a changed parent ID is
    // the exit. Checked once a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::getppid() != _id) {
            return true;
        }
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(
            timeoutMs < 0 ? 1000 : std::min(1000, std::max(1, timeoutMs))));
    }
}

std::optional<ParentProcess> ParentProcessUtilities::GetParentProcess(pid_t recordedParentId) {
    if (recordedParentId <= 1 || ::getppid() != recordedParentId) {
        return std::nullopt;  // already handed over to init or a subreaper
    }
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, recordedParentId, 0));
    if (pidFd < 0) {
        if (errno == ESRCH) {
            return std::nullopt;
        }
        if (errno != ENOSYS && errno != EPERM) {
            throw std::system_error(errno, std::generic_category(), "pidfd_open");
        }
        pidFd = -1;  // older kernel or a sandbox: fall back to watching the parent ID
    }
    ParentProcess parent(recordedParentId, pidFd, ExecutableFileName(recordedParentId));
    // The ID could have been reused between getppid and pidfd_open: only while we are still
    // its child is the handle certainly our parent's.
    if (::getppid() != recordedParentId) {
        return std::nullopt;
    }
    return parent;
}

void WatchParentProcess(pid_t recordedParentId) {
    const std::optional<ParentProcess> parent =
        ParentProcessUtilities::GetParentProcess(recordedParentId);
    if (!parent || parent->Name().find(BridgeServiceName) == std::string::npos) {
        return;  // not started by the bridge service: not watched
    }
    parent->WaitForExit(-1);
    ::_exit(ExitCodeCancelled);
}

void StartParentProcessWatch(pid_t recordedParentId) {
    std::thread(&WatchParentProcess, recordedParentId).detach();
}

}  // namespace Velloran::Gui
