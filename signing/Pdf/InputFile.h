#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/FileIo.h"

namespace Velloran::Sign::Pdf {

// The document to sign, open for reading. PoDoFo and the copy read through this one
// descriptor, so both see the same file even if the path changes meanwhile.
class InputFile {
public:
    // Throws "Cannot open the input file <path>" or "Cannot read the input file".
    static InputFile Open(const std::string& path);

    int Descriptor() const { return _file.Get(); }
    std::size_t Size() const { return _size; }
    // A path under which PoDoFo opens this very descriptor.
    std::string ProcPath() const;
    bool IsSameFile(dev_t device, ino_t inode) const {
        return device == _device && inode == _inode;
    }

    // Exactly `length` bytes at `offset`; throws "Cannot read the input file".
    void ReadExactly(std::size_t offset, char* buffer, std::size_t length) const;
    // Up to `length` bytes at `offset`, fewer at the end of the file.
    std::string Read(std::size_t offset, std::size_t length) const;

private:
    InputFile(FileIo::FileDescriptor file, dev_t device, ino_t inode, std::size_t size)
        : _file(std::move(file)), _device(device), _inode(inode), _size(size) {}

    FileIo::FileDescriptor _file;
    dev_t _device;
    ino_t _inode;
    std::size_t _size;
};

}  // namespace Velloran::Sign::Pdf
