#include "Infrastructure/ExchangeFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/Utils.h"

namespace Velloran::Daemon {

namespace {

int Flock(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Our own regular file, opened without following a link someone may have put there.
int OpenLockFile() {
    // In a folder another user may write to, our lock file could be swapped under us.
    if (!Utils::IsPrivateFolder(Utils::GetRuntimeDir())) {
        return -1;
    }
    const int fd = ::open(ExchangeFolderLock::LockFilePath().c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::filesystem::path ExchangeFolderLock::LockFilePath() {
    return Utils::GetRuntimeDir() / "Velloran.exchange.lock";
}

ExchangeFolderLock::ExchangeFolderLock() : _fd(OpenLockFile()) {
    if (_fd >= 0 && Flock(_fd, LOCK_EX | LOCK_NB) == 0) {
        Utils::PrepareTempDir();
        _wiped = true;
    } else {
        Utils::EnsureTempDir();
    }
    // On the descriptor that already holds the exclusive lock this converts it, letting other
    // services share; otherwise it waits until a starting service gives up its exclusive lock.
    if (_fd >= 0 && Flock(_fd, LOCK_SH) != 0) {
        ::close(_fd);
        _fd = -1;
    }
}

ExchangeFolderLock::~ExchangeFolderLock() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

}  // namespace Velloran::Daemon
