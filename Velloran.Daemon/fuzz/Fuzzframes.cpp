// Native-messaging input as the browser could send it: any byte stream. Reading may
// only ever end in one of the service's own failures, and whatever is read must
// survive a write/read round trip unchanged.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Connections/FrameCodec.h"
#include "Infrastructure/Exceptions.h"

using namespace Velloran::Daemon;

namespace {

class MemorySource : public IByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    size_t ReadSome(char* buffer, size_t size) override {
        // Odd piece sizes exercise reassembly of headers and bodies.
        const size_t n = std::min({size, _size - _pos, size_t{7}});
        std::memcpy(buffer, _data + _pos, n);
        _pos += n;
        return n;
    }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _pos = 0;
};

class StringSource : public IByteSource {
public:
    explicit StringSource(const std::string& bytes) : _bytes(bytes) {}
    size_t ReadSome(char* buffer, size_t size) override {
        const size_t n = std::min(size, _bytes.size() - _pos);
        std::memcpy(buffer, _bytes.data() + _pos, n);
        _pos += n;
        return n;
    }

private:
    const std::string& _bytes;
    size_t _pos = 0;
};

bool Same(const Message& a, const Message& b) {
    return a.ErrorMessage == b.ErrorMessage && a.Data == b.Data && a._action == b._action &&
           a._errorCode == b._errorCode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySource source(data, size);
    for (;;) {
        Message message;
        try {
            message = FrameCodec::ReadMessage(source);
        } catch (const EndOfInputException&) {
            return 0;
        } catch (const InvalidDataException&) {
            return 0;
        } catch (const JsonException&) {
            return 0;
        }
        const std::string frame = FrameCodec::EncodeFrame(message);
        StringSource again(frame);
        const Message back = FrameCodec::ReadMessage(again);
        if (!Same(message, back))
            std::abort();
        // Read texts are valid UTF-8, so the written form is pure ASCII.
        for (size_t i = 4; i < frame.size(); ++i)
            if (static_cast<unsigned char>(frame[i]) >= 0x80)
                std::abort();
    }
}
