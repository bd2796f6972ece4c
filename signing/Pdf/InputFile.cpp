/*
 * Keeps one read-only descriptor together with the size, device and inode that fstat reported when
 * it was opened. Read clips each request to that size before handing it to ReadExactly.
 */
#include "signing/Pdf/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace Velloran::Sign::Pdf {

using FileIo::ThrowErrno;

InputFile InputFile::Open(const std::string& path) {
    FileIo::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen()) {
        ThrowErrno("Cannot open the input file " + path);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        ThrowErrno("Cannot read the input file");
    }
    return InputFile(std::move(file), info.st_dev, info.st_ino,
                     static_cast<std::size_t>(info.st_size));
}

std::string InputFile::ProcPath() const {
    return "/proc/self/fd/" + std::to_string(_file.Get());
}

void InputFile::ReadExactly(std::size_t offset, char* buffer, std::size_t length) const {
    // A short read counts as a failure too, so the buffer is completely filled whenever this
    // returns.
    if (FileIo::ReadAt(_file.Get(), buffer, length, offset) != static_cast<ssize_t>(length)) {
        ThrowErrno("Cannot read the input file");
    }
}

std::string InputFile::Read(std::size_t offset, std::size_t length) const {
    // This check also keeps the subtraction below from wrapping. With a size of 100, asking for 64
    // bytes at 90 gives 10.
    if (offset >= _size) {
        return {};
    }
    std::string bytes(std::min(length, _size - offset), '\0');
    ReadExactly(offset, bytes.data(), bytes.size());
    return bytes;
}

}  // namespace Velloran::Sign::Pdf
