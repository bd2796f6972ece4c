#pragma once
#include <podofo/podofo.h>

#include <cstddef>
#include <string>

namespace Velloran::Sign::Pdf {

// A PoDoFo output device that collects an incremental update in memory while reporting
// file positions as if it stood after the first baseOffset bytes of the original file,
// so the update's cross-reference offsets are right once the update is appended to it.
class AppendOutputDevice : public PoDoFo::PdfOutputDevice {
public:
    explicit AppendOutputDevice(std::size_t baseOffset) : _base(baseOffset) {}

    std::size_t GetLength() const override { return _base + _data.size(); }
    void Print(const char* format, ...) override;
    void PrintV(const char* format, long bytes, va_list args) override;
    void Write(const char* buffer, std::size_t length) override;
    std::size_t Read(char* buffer, std::size_t length) override;
    void Seek(std::size_t offset) override;
    std::size_t Tell() const override { return _base + _position; }
    void Flush() override {}

    std::size_t BaseOffset() const { return _base; }
    // The update's own bytes (file offset BaseOffset() onwards).
    std::string& Data() { return _data; }
    const std::string& Data() const { return _data; }

private:
    std::size_t _base;
    std::size_t _position = 0;
    std::string _data;
};

}  // namespace Velloran::Sign::Pdf
