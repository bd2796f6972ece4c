#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Models/Message.h"

namespace Velloran::Daemon {

// Bytes in: ReadSome returns at least one byte, or 0 once the input has ended.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    virtual size_t ReadSome(char* buffer, size_t size) = 0;
};

// Bytes out: all of them, or nothing when the peer is gone.
class IByteSink {
public:
    virtual ~IByteSink() = default;
    virtual void WriteAll(const char* data, size_t size) = 0;
};

// Native-messaging framing: a little-endian signed 32-bit length, then that many bytes
// of compact JSON.
class FrameCodec {
public:
    // The frame format allows 2 GiB; anything above this is treated as malformed.
    static constexpr int32_t MaxFrameLength = 64 * 1024 * 1024;

    // One frame's body. Throws EndOfInputException when the input ends before the frame
    // is whole, InvalidDataException for a negative or oversized length.
    static std::string ReadFrame(IByteSource& source);
    // ReadFrame, then the Message in it. Throws JsonException for a malformed body and
    // for the null document.
    static Message ReadMessage(IByteSource& source);
    // Header and body in one buffer, ready for a single write.
    static std::string EncodeFrame(const Message& message);
};

}  // namespace Velloran::Daemon
