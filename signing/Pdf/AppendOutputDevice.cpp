/*
 * Keeps one in-memory buffer and a cursor into it, and adds the base offset wherever a position is
 * reported. Formatted output goes from Print through PrintV to Write, the one place that grows the
 * buffer.
 */
#include "signing/Pdf/AppendOutputDevice.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Velloran::Sign::Pdf {

void AppendOutputDevice::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring consumes a va_list, so it runs on a copy and args stays fresh for PrintV.
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        va_end(args);
        PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidDataType);
    }
    PrintV(format, needed, args);
    va_end(args);
}

void AppendOutputDevice::PrintV(const char* format, long bytes, va_list args) {
    // The extra byte holds vsnprintf's terminator, which Write leaves out.
    std::vector<char> text(static_cast<std::size_t>(bytes) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    Write(text.data(), static_cast<std::size_t>(bytes));
}

void AppendOutputDevice::Write(const char* buffer, std::size_t length) {
    if (_position + length > _data.size()) {
        _data.resize(_position + length);
    }
    // After a Seek back this overwrites in place; only bytes past the end enlarge the buffer.
    std::memcpy(_data.data() + _position, buffer, length);
    _position += length;
}

std::size_t AppendOutputDevice::Read(char* buffer, std::size_t length) {
    std::size_t available = _position < _data.size() ? _data.size() - _position : 0;
    std::size_t count = length < available ? length : available;
    std::memcpy(buffer, _data.data() + _position, count);
    _position += count;
    return count;
}

void AppendOutputDevice::Seek(std::size_t offset) {
    // The original file's bytes are not ours to revisit.
    if (offset < _base || offset > GetLength()) {
        PODOFO_RAISE_ERROR(PoDoFo::ePdfError_ValueOutOfRange);
    }
    // With a base of 1000 and 200 bytes held, offsets 1000 to 1200 are accepted, and 1200 gives
    // position 200, ready to append.
    _position = offset - _base;
}

}  // namespace Velloran::Sign::Pdf
