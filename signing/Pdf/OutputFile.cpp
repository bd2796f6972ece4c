/*
 * Creates the output, writes it front to back at a tracked position, and removes it on destruction
 * unless Commit was called.
 */
#include "signing/Pdf/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "signing/Pdf/InputFile.h"

namespace Velloran::Sign::Pdf {

using FileIo::ThrowErrno;

OutputFile OutputFile::Create(const std::string& path, const InputFile& input) {
    // Opened without truncation first: a path that leads to the input must not wipe the
    // document being signed.
    FileIo::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file.IsOpen()) {
        ThrowErrno("Cannot create the output file " + path);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        ThrowErrno("Cannot create the output file");
    }
    // Device and inode identify the file itself, so this also catches another name for the input.
    // It has to come before ftruncate.
    if (input.IsSameFile(info.st_dev, info.st_ino)) {
        throw std::runtime_error("The output file is the input file.");
    }
    if (::ftruncate(file.Get(), 0) != 0) {
        ThrowErrno("Cannot create the output file");
    }
    return OutputFile(path, std::move(file));
}

OutputFile::~OutputFile() {
    // A destructor must not throw, so the result is ignored here; call Close to learn of a late
    // write failure.
    _file.Close();
    if (!_committed) {
        ::unlink(_path.c_str());
    }
}

void OutputFile::Append(const char* data, std::size_t size) {
    if (!FileIo::WriteAt(_file.Get(), data, size, _written)) {
        ThrowErrno("Cannot write the output file");
    }
    // Advances only after a successful write, so it marks where the next block belongs.
    _written += size;
}

void OutputFile::Close() {
    if (!_file.Close()) {
        ThrowErrno("Cannot write the output file");
    }
}

}  // namespace Velloran::Sign::Pdf
