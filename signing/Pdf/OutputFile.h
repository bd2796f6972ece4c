#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/FileIo.h"

namespace Velloran::Sign::Pdf {

class InputFile;

// The signed copy being written. Dropped before Commit() (a cancellation before signing
// starts), it deletes itself; once committed, no failure deletes it: it stays as it is,
// empty or incomplete.
class OutputFile {
public:
    // Creates or truncates `path` for writing. A path that leads to the input (a link, a
    // bind mount) is refused before anything is truncated. A failure here deletes nothing.
    static OutputFile Create(const std::string& path, const InputFile& input);

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Signing starts: from here on the file stays, whatever happens.
    void Commit() { _committed = true; }
    // Appends the bytes; throws "Cannot write the output file".
    void Append(const char* data, std::size_t size);
    // Closes the file, reporting a write failure that close() surfaces.
    void Close();

private:
    OutputFile(std::string path, FileIo::FileDescriptor file)
        : _path(std::move(path)), _file(std::move(file)) {}

    std::string _path;
    FileIo::FileDescriptor _file;
    uint64_t _written = 0;
    bool _committed = false;
};

}  // namespace Velloran::Sign::Pdf
