/*
 * Checks how FrameCodec turns a byte source into frames and messages, and a message back into a
 * frame. An in-memory source hands out its bytes in small pieces, so the codec has to collect
 * headers and bodies over several reads. The failure tests keep three outcomes apart: input that
 * ends, a length out of bounds and a body that is not a usable message.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Connections/FrameCodec.h"
#include "Infrastructure/Exceptions.h"

namespace Velloran::Daemon {
namespace {

// Delivers its bytes in pieces of at most `piece` bytes.
class PieceSource : public IByteSource {
public:
    PieceSource(std::string bytes, size_t piece) : _bytes(std::move(bytes)), _piece(piece) {}
    size_t ReadSome(char* buffer, size_t size) override {
        // The smallest of the three limits wins. Once all bytes are delivered the last one is 0,
        // and returning 0 is how the codec learns that the input has ended.
        const size_t n = std::min({size, _piece, _bytes.size() - _pos});
        std::copy_n(_bytes.data() + _pos, n, buffer);
        _pos += n;
        return n;
    }

private:
    std::string _bytes;
    size_t _piece;
    size_t _pos = 0;
};

// Encodes the length lowest byte first, independently of the codec under test.
std::string Header(uint32_t n) {
    std::string h;
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return h;
}

TEST(FrameCodec, ReadsFramesDeliveredByteByByte) {
    // Pieces of one byte force each header and body to be put together from single reads. The
    // third read finds no bytes at all.
    PieceSource source(Header(12) + R"({"action":0})" + Header(12) + R"({"action":4})", 1);
    EXPECT_EQ(FrameCodec::ReadMessage(source)._action, 0);
    EXPECT_EQ(FrameCodec::ReadMessage(source)._action, 4);
    EXPECT_THROW(FrameCodec::ReadMessage(source), EndOfInputException);
}

TEST(FrameCodec, EndInsideHeaderOrBodyIsEndOfInput) {
    PieceSource midHeader(Header(12).substr(0, 2), 4);
    EXPECT_THROW(FrameCodec::ReadFrame(midHeader), EndOfInputException);
    // The header promises 12 bytes and only 4 follow.
    PieceSource midBody(Header(12) + "{\"ac", 4);
    EXPECT_THROW(FrameCodec::ReadFrame(midBody), EndOfInputException);
}

TEST(FrameCodec, LengthBounds) {
    // As a signed 32-bit number this is -2147483648, the most negative length.
    PieceSource negative(Header(0x80000000u), 4);
    EXPECT_THROW(FrameCodec::ReadFrame(negative), InvalidDataException);
    PieceSource tooLarge(Header(FrameCodec::MaxFrameLength + 1), 4);
    EXPECT_THROW(FrameCodec::ReadFrame(tooLarge), InvalidDataException);
    PieceSource empty(Header(0), 4);
    // A zero length is a valid frame; only reading it as a message fails, because empty text is
    // not JSON.
    EXPECT_EQ(FrameCodec::ReadFrame(empty), "");
    PieceSource emptyMessage(Header(0), 4);
    EXPECT_THROW(FrameCodec::ReadMessage(emptyMessage), JsonException);
    PieceSource nullMessage(Header(4) + "null", 4);
    try {
        FrameCodec::ReadMessage(nullMessage);
        // Reached only when nothing was thrown, so a silent success cannot pass.
        FAIL();
    } catch (const JsonException& e) {
        EXPECT_STREQ(e.what(), "Failed to deserialize message.");
    }
}

TEST(FrameCodec, EncodesLittleEndianLengthOfAsciiOnlyBody) {
    Message reply;
    reply.Data = "Ch\xE1\xBB\xAF k\xC3\xBD";  // Vietnamese: escaped, so one byte per character
    const std::string frame = FrameCodec::EncodeFrame(reply);
    const std::string body = frame.substr(4);
    EXPECT_EQ(frame.substr(0, 4), Header(static_cast<uint32_t>(body.size())));
    for (unsigned char c : body)
        EXPECT_LT(c, 0x80);
    Message pong;
    pong.Data = "Pong";
    // The pong body is 40 bytes long, and 40 is 0x28.
    EXPECT_EQ(FrameCodec::EncodeFrame(pong).substr(0, 4), std::string("\x28\x00\x00\x00", 4));
}

}  // namespace
}  // namespace Velloran::Daemon
