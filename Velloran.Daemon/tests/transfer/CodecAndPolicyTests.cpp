/*
 * Exercises the text codecs, hashing and checks behind file transfer and the WebSocket upgrade,
 * calling each one directly with no service running. Base64 is encoded and decoded back at short
 * and long lengths, with malformed text expected to throw. JSON escaping and the threaded SHA-256
 * are compared with results worked out separately: a hand-written escape table and an in-line hash
 * of the same bytes. The remaining tests are tables of accepted and refused names, hosts and
 * origins. Random input comes from fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <random>

#include "Connections/UpgradePolicy.h"
#include "Infrastructure/Base64.h"
#include "Infrastructure/Sha256.h"
#include "Listeners/ReceiveFileListener.h"
#include "common/JsonEscape.h"

namespace Velloran::Testing {
namespace {

using Daemon::Base64;
using Daemon::Base64FormatError;
using Daemon::UpgradePolicy;

// Returns the bytes as a string so results compare directly with literals. A Base64FormatError
// passes straight through, which the EXPECT_THROW checks rely on.
std::string Decoded(const std::string& text) {
    std::vector<uint8_t> bytes;
    Base64::Decode(text, bytes);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64Codec, RoundTripsEveryLengthAroundAQuartet) {
    std::mt19937 random(5);
    // Sizes 0 to 69 pass through all three remainders by 3, so endings with no padding, "=" and
    // "==" each occur many times.
    for (std::size_t size = 0; size < 70; ++size) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) {
            bytes += static_cast<char>(random());
        }
        std::string text;
        Base64::AppendEncoded(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text);
        // The predicted length must count padding: 4 bytes take two quartets, 8 characters.
        EXPECT_EQ(text.size(), Base64::EncodedLength(size));
        EXPECT_EQ(Decoded(text), bytes) << size;
    }
}

TEST(Base64Codec, AcceptsStandardTextAndRefusesTheRest) {
    EXPECT_EQ(Decoded(""), "");
    EXPECT_EQ(Decoded("TWFu"), "Man");
    EXPECT_EQ(Decoded("TWE="), "Ma");
    EXPECT_EQ(Decoded("TQ=="), "M");
    // Blanks may split a quartet and even its padding: without them this is "TWFuTQ==", "Man"
    // followed by "M".
    EXPECT_EQ(Decoded("TW\r\nFu T Q = ="), "ManM");
    // '+' is 62 and '/' is 63, so the bits 111110 111111 111110 111111 regroup as FB FF BF.
    EXPECT_EQ(Decoded("+/+/"), "\xfb\xff\xbf");
    // Covers missing or surplus padding, text after padding, and '-' and '_' from the URL-safe
    // alphabet. The NUL case needs its explicit length, or the string would end at "TW".
    for (const std::string& bad :
         std::vector<std::string>{"TWF", "T", "TQ=", "TQ===", "T===", "====", "TQ==TQ==", "TW-u",
                                  "TW_u", "TWE=u", std::string("TW\0u", 4), "TWFu\xc3\xa9"}) {
        EXPECT_THROW(Decoded(bad), Base64FormatError) << bad;
    }
}

// Long texts go through the block decoder: every foreign byte at any place is still refused,
// and blanks anywhere are still skipped.
TEST(Base64Codec, LongTextsDecodeAsShortOnes) {
    std::mt19937 random(7);
    std::string bytes;
    // 300 bytes make exactly 100 quartets, 400 characters without padding, so the last place tried
    // below, 397, falls inside the final quartet.
    for (int i = 0; i < 300; ++i) {
        bytes += static_cast<char>(random());
    }
    std::string text;
    Base64::AppendEncoded(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text);
    EXPECT_EQ(Decoded(text), bytes);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t place : {std::size_t{0}, std::size_t{5}, std::size_t{31}, std::size_t{32},
                              std::size_t{63}, std::size_t{100}, text.size() - 3}) {
        for (int value = 0; value < 256; ++value) {
            const char c = static_cast<char>(value);
            // An extra alphabet character would only upset the length, which says nothing about
            // spotting foreign bytes. '=' is not in this alphabet, so padding in mid-text is tried
            // too.
            if (alphabet.find(c) != std::string::npos) {
                continue;
            }
            std::string spoiled = text;
            spoiled.insert(place, 1, c);
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                EXPECT_EQ(Decoded(spoiled), bytes) << place << " " << value;
            } else {
                EXPECT_THROW(Decoded(spoiled), Base64FormatError) << place << " " << value;
            }
        }
    }
    // Every character of the alphabet in every position of a block.
    std::string all;
    // Copy i starts 8 * i characters into the alphabet, so copy 1 begins with 'I'. The 512
    // characters are whole quartets without padding, so encoding the decoded bytes must give back
    // the same text.
    for (int i = 0; i < 8; ++i) {
        all += alphabet.substr(static_cast<std::size_t>(i) * 8) +
               alphabet.substr(0, static_cast<std::size_t>(i) * 8);
    }
    std::string again;
    const std::string decoded = Decoded(all);
    Base64::AppendEncoded(reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size(), again);
    EXPECT_EQ(again, all);
}

// Every character that needs an escape, at every place of a long run that needs none: the
// bulk copy must stop exactly there, with '+' escaped or kept as asked.
TEST(JsonEscapeRuns, EveryEscapeIsFoundWhereverItStands) {
    // Two bytes of UTF-8 become one escape, and a byte that is not valid UTF-8 becomes the
    // replacement character. NUL is built by count because a literal would give an empty string.
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\"", "\\u0022"},
        {"\\", "\\\\"},
        {"<", "\\u003C"},
        {">", "\\u003E"},
        {"&", "\\u0026"},
        {"'", "\\u0027"},
        {"`", "\\u0060"},
        {"\n", "\\n"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001F"},
        {"\x7f", "\\u007F"},
        {"\xC3\xA9", "\\u00E9"},
        {std::string(1, '\0'), "\\u0000"},
        {"\xFF", "\\uFFFD"}};
    for (std::size_t place = 0; place < 40; ++place) {
        const std::string before(place, 'a');
        // The tail after the escape shows that plain copying resumes at the right byte.
        const std::string after(37, 'z');
        for (const auto& [raw, escaped] : escapes) {
            std::string out;
            JsonEscape::Append(out, before + raw + after, JsonEscape::Plus::Kept);
            EXPECT_EQ(out, before + escaped + after) << place << " " << escaped;
        }
        std::string kept, escaped;
        JsonEscape::Append(kept, before + "+" + after, JsonEscape::Plus::Kept);
        JsonEscape::Append(escaped, before + "+" + after, JsonEscape::Plus::Escaped);
        EXPECT_EQ(kept, before + "+" + after);
        EXPECT_EQ(escaped, before + "\\u002B" + after);
    }
}

TEST(Sha256Stream, OnItsOwnThreadEqualsInLine) {
    std::mt19937 random(3);
    Sha256 inLine;
    Daemon::BackgroundSha256 background;
    std::vector<uint8_t> piece;
    for (int i = 0; i < 50; ++i) {
        // A length of 0 is possible, and an empty piece must leave both digests alike.
        piece.resize(random() % 5000);
        for (auto& byte : piece) {
            byte = static_cast<uint8_t>(random());
        }
        // The in-line hash must read the piece first, because Add exchanges its buffer.
        inLine.Update(piece.data(), piece.size());
        background.Add(piece);  // `piece` is now another buffer, filled anew above
    }
    EXPECT_EQ(background.FinalHexUpper(), inLine.FinalHexUpper());
    Daemon::BackgroundSha256 unused;  // ends without a piece
}

TEST(StoredUploadName, ExtensionFollowsTheLastDotOfTheLastComponent) {
    // Both '/' and '\\' end a component, so a dot in a folder name does not count. A lone trailing
    // dot gives no extension, nor does one containing NUL, while ".hidden" is all extension.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"contract.pdf", ".pdf"},
        {"a.tar.gz", ".gz"},
        {"README", ""},
        {"dir.d/README", ""},
        {"dir.d\\x.PNG", ".PNG"},
        {"file.", ""},
        {".hidden", ".hidden"},
        {"", ""},
        {std::string("a.p\0f", 5), ""},
        {"a/b.c\\d", ""},
    };
    for (const auto& [name, extension] : cases) {
        EXPECT_EQ(Daemon::ReceiveFileListener::ExtensionOf(name), extension) << name;
    }
}

TEST(WebSocketUpgradePolicy, HostMustBeLoopback) {
    for (const char* host :
         {"127.0.0.1", "127.0.0.1:8080", "localhost", "LocalHost:1", "[::1]", "[::1]:65535"}) {
        EXPECT_TRUE(UpgradePolicy::IsLoopbackHost(host)) << host;
    }
    for (const char* host :
         {"", "evil.example", "127.0.0.1.evil", "localhost.", "127.0.0.2",
          "127.0.0.1:", "127.0.0.1:80x", "[::1]x", "localhost:123456", "user@127.0.0.1"}) {
        EXPECT_FALSE(UpgradePolicy::IsLoopbackHost(host)) << host;
    }
}

TEST(WebSocketUpgradePolicy, OriginMustBeLoopbackOrListed) {
    const UpgradePolicy policy(
        UpgradePolicy::ParseOriginList("https://sign.example.com/, https://portal.example.org"));
    ASSERT_EQ(policy.AllowedOrigins().size(), 2u);
    for (const char* origin : {"http://127.0.0.1", "https://localhost:8443", "http://[::1]:3000",
                               "HTTPS://SIGN.example.com", "https://portal.example.org"}) {
        EXPECT_TRUE(policy.IsAllowedOrigin(origin)) << origin;
    }
    // A listed origin must agree in scheme and port as well as host. Loopback origins may use any
    // port, but not another scheme or a path.
    for (const char* origin :
         {"null", "", "http://sign.example.com", "https://sign.example.com:444",
          "https://sign.example.com.evil", "ftp://127.0.0.1", "http://127.0.0.1/path",
          "chrome-extension://abc", "http://localhost.evil.example"}) {
        EXPECT_FALSE(policy.IsAllowedOrigin(origin)) << origin;
    }
    EXPECT_TRUE(UpgradePolicy::ParseOriginList("").empty());
    // Both ';' and ',' separate entries, and the blanks around them add none.
    EXPECT_EQ(UpgradePolicy::ParseOriginList(" a;b ,c\n").size(), 3u);
}

}  // namespace
}  // namespace Velloran::Testing
