#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Velloran::FileIo {

// Reads `count` bytes at `offset`, going on after short reads and interrupts. Returns how
// many were read (fewer only at the end of the file), or -1 with errno set.
ssize_t ReadAt(int fd, void* buffer, std::size_t count, uint64_t offset);

// Writes all `count` bytes at `offset`, going on after short writes and interrupts.
// Returns false with errno set.
bool WriteAt(int fd, const void* buffer, std::size_t count, uint64_t offset);

// Throws std::system_error for the current errno, `what` leading its text.
[[noreturn]] void ThrowErrno(const std::string& what);

// Owns an open descriptor (or -1) and closes it once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : _fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int Get() const { return _fd; }
    bool IsOpen() const { return _fd >= 0; }
    // Closes now. Returns false with errno set when close() fails: on some file systems a
    // failed write surfaces only there.
    bool Close();

private:
    int _fd;
};

}  // namespace Velloran::FileIo
