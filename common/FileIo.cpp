/*
 * Reads and writes at explicit offsets, leaving the descriptor's own file position alone, plus a
 * descriptor owner that uses -1 for holding nothing.
 */
#include "common/FileIo.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Velloran::FileIo {

ssize_t ReadAt(int fd, void* buffer, std::size_t count, uint64_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        // An error after a short read still gives -1, so the count already read is lost.
        if (n < 0)
            return -1;
        // End of file; without this break the loop would never finish.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool WriteAt(int fd, const void* buffer, std::size_t count, uint64_t offset) {
    const auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // With count 10 and 4 bytes written, the next pass writes 6 at offset + 4.
        bytes += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void ThrowErrno(const std::string& what) {
    // errno is read only here, so nothing that may change it can run after the failed call.
    throw std::system_error(errno, std::generic_category(), what);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : _fd(other._fd) {
    other._fd = -1;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // The result of closing the old descriptor is dropped here.
        Close();
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    Close();
}

bool FileDescriptor::Close() {
    const int fd = _fd;
    // Cleared before close(), so a later Close or the destructor never closes the same number
    // twice, even after a failure.
    _fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

}  // namespace Velloran::FileIo
