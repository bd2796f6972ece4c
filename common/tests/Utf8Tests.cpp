// Ill-formed UTF-8 from outside (logs, HTTP bodies, page messages) becomes U+FFFD the way
// text decoders do it: one replacement per maximal ill-formed subpart.
#include <gtest/gtest.h>

#include "common/Utf8.h"

using namespace Velloran;

namespace {

// U+FFFD in its three UTF-8 bytes; the number of R in a row is the number of ill-formed subparts
// expected.
const std::string R = "\xEF\xBF\xBD";

struct Utf8Case {
    const char* Name;
    std::string Bytes;
    std::string Sanitized;
};

class Utf8Table : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, ValidOnlyWhenSanitizingChangesNothing) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(Utf8::Sanitize(c.Bytes), c.Sanitized);
    // One expected column serves both functions: a row counts as valid exactly when sanitizing
    // gives its bytes back unchanged.
    EXPECT_EQ(Utf8::IsValid(c.Bytes), c.Bytes == c.Sanitized);
    EXPECT_TRUE(Utf8::IsValid(Utf8::Sanitize(c.Bytes)));
}

// After E0 a second byte must be A0 to BF, so in E0 80 AF no two bytes belong together and three
// replacements result. E2 82 is a proper start that "A" breaks off, so it gives one. The literal
// is split before "A" because a hex escape takes in every hex digit that follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Table,
    testing::Values(Utf8Case{"Empty", "", ""},
                    Utf8Case{"LongAscii", "0123456789abcdefghij", "0123456789abcdefghij"},
                    Utf8Case{"AllLengths", "a\xC3\xA9\xE1\xBB\x97\xF0\x9F\x94\x91",
                             "a\xC3\xA9\xE1\xBB\x97\xF0\x9F\x94\x91"},
                    Utf8Case{"LiteralReplacementIsValid", "x" + R, "x" + R},
                    Utf8Case{"LoneContinuation", "a\x80z", "a" + R + "z"},
                    Utf8Case{"InvalidLeads", "\xC0\xC1\xF5\xFF", R + R + R + R},
                    Utf8Case{"Overlong", "\xE0\x80\xAF", R + R + R},
                    Utf8Case{"Surrogate", "\xED\xA0\x80", R + R + R},
                    Utf8Case{"AboveMaximum", "\xF4\x90\x80\x80", R + R + R + R},
                    Utf8Case{"TruncatedIsOneSubpart",
                             "\xE2\x82"
                             "A",
                             R + "A"},
                    Utf8Case{"TruncatedAtEnd", "ok\xF0\x9F\x94", "ok" + R},
                    Utf8Case{"InvalidAfterAsciiRun", "01234567\xFF", "01234567" + R}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Utf8Decode, GivesCodePointsAndConsumesIllFormedSubparts) {
    // Nine bytes in parts of 2, 4, 2 and 1, so the position must read 2, 6, 8 and 9 after the four
    // calls.
    const std::string text =
        "\xC3\xA9\xF0\x9F\x94\x91\xE2\x82"
        "A";
    size_t pos = 0;
    EXPECT_EQ(Utf8::Decode(text, pos), U'\u00E9');
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(Utf8::Decode(text, pos), U'\U0001F511');
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(Utf8::Decode(text, pos), Utf8::Replacement);
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(Utf8::Decode(text, pos), U'A');
    EXPECT_EQ(pos, text.size());
}

}  // namespace

// Cutting outside text to a size: never inside a sequence, and a cut is marked.
struct ShortenedCase {
    const char* Name;
    std::string Text;
    size_t MaxBytes;
    std::string Expected;
};

class Utf8Shortened : public testing::TestWithParam<ShortenedCase> {};

// The limit covers the kept text only, not the three bytes of the ellipsis: "abcdef" at 4 keeps
// four bytes and returns seven.
TEST_P(Utf8Shortened, CutsOnlyBetweenSequences) {
    const ShortenedCase& c = GetParam();
    EXPECT_EQ(Utf8::Shortened(c.Text, c.MaxBytes), c.Expected);
}

// A cut at 4 in "abc" plus C3 A9 would split the pair, so it moves back to 3. In the ill-formed
// run it moves back three bytes, to just after "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Shortened,
    testing::Values(
        ShortenedCase{"FitsExactly", "abcd", 4, "abcd"},
        ShortenedCase{"Ascii", "abcdef", 4, "abcd\xE2\x80\xA6"},
        ShortenedCase{"BeforeATwoByteSequence", "abc\xC3\xA9", 4, "abc\xE2\x80\xA6"},
        ShortenedCase{"InsideAFourByteSequence", "a\xF0\x9F\x94\x91z", 4, "a\xE2\x80\xA6"},
        ShortenedCase{"AfterAWholeSequence", "\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xE2\x80\xA6"},
        ShortenedCase{"IllFormedRunIsCutAnyway", "a\x80\x80\x80\x80\x80", 4, "a\xE2\x80\xA6"}),
    [](const auto& info) { return std::string(info.param.Name); });
