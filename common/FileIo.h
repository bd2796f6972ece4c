#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Velloran::FileIo {

// Reads `count` bytes at `offset`, going on after short reads and interrupts. Returns how
// many were read (fewer only at the end of the file), or -1 with errno set.
ssize_t ReadAt(int fd, void* buffer, std::size_t count, uint64_t offset);

// Writes all `count` bytes at `offset`, going on after short writes and interrupts.
// Returns false with errno set.
bool WriteAt(int fd, const void* buffer, std::size_t count, uint64_t offset);

}  // namespace Velloran::FileIo
