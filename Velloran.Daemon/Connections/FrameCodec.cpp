#include "Connections/FrameCodec.h"

#include <algorithm>
#include <string_view>

#include "Infrastructure/Exceptions.h"

namespace Velloran::Daemon {

namespace {

void ReadExactly(IByteSource& source, char* buffer, size_t size) {
    size_t done = 0;
    // A source may deliver fewer bytes than asked, so reading goes on until the count is full. A
    // size of 0 returns without touching the source.
    while (done < size) {
        const size_t n = source.ReadSome(buffer + done, size - done);
        if (n == 0)
            throw EndOfInputException();
        done += n;
    }
}

}  // namespace

std::string FrameCodec::ReadFrame(IByteSource& source) {
    unsigned char header[4];
    ReadExactly(source, reinterpret_cast<char*>(header), sizeof header);
    const auto length = static_cast<int32_t>(
        static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
        static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24);
    if (length < 0 || length > MaxFrameLength)
        throw InvalidDataException("Invalid message length: " + std::to_string(length));
    // The header is only a claim: memory grows with the bytes that have come, at most
    // doubling, so a header alone costs no more than the first step.
    constexpr size_t FirstStep = 64 * 1024;
    const auto total = static_cast<size_t>(length);
    std::string body;
    while (body.size() < total) {
        const size_t have = body.size();
        const size_t step = std::min(total - have, std::max(have, FirstStep));
        body.resize(have + step);
        ReadExactly(source, body.data() + have, step);
    }
    return body;
}

Message FrameCodec::ReadMessage(IByteSource& source) {
    const std::string body = ReadFrame(source);
    std::optional<Message> message = AppJsonCtx::ReadMessage(std::string_view(body));
    if (!message)
        throw JsonException("Failed to deserialize message.");
    return std::move(*message);
}

std::string FrameCodec::EncodeFrame(const Message& message) {
    // Reserves the header, which is filled in once the length is known. A body of 300 bytes gives
    // 2C 01 00 00.
    std::string frame(4, '\0');
    AppJsonCtx::WriteTo(frame, message);
    const auto length = static_cast<uint32_t>(frame.size() - 4);
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return frame;
}

}  // namespace Velloran::Daemon
