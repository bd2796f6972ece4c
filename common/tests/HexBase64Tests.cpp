/*
 * Checks the encoding of text as Base64 whose characters are then written as hex digits. Round
 * trips cover different lengths and contents, a fixed token pins the exact format, and malformed
 * inputs must end in FormatError.
 */
#include <gtest/gtest.h>

#include "common/Utils.h"

using namespace Velloran;

class HexBase64RoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(HexBase64RoundTrip, DecodesBackToTheText) {
    std::string hex = Utils::ToHexBase64(GetParam());
    for (char c : hex) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << hex;
    }
    // Three bytes, or a shorter last group, become 4 Base64 characters and so 8 hex digits: 1 byte
    // gives 8, 4 bytes give 16, empty text gives 0.
    EXPECT_EQ(hex.size(), 2 * 4 * ((GetParam().size() + 2) / 3));
    EXPECT_EQ(Utils::FromHexBase64(hex), GetParam());
}

// The last value passes its length of 10 because a plain literal would end at the embedded zero
// byte.
INSTANTIATE_TEST_SUITE_P(Table, HexBase64RoundTrip,
                         testing::Values(std::string(), "abc", "a", "ab",
                                         "System.Exception: lỗi\r\nat Main() line 2\n",
                                         "Chữ ký số Việt Nam",
                                         "\xF0\x9F\x98\x80 non-BMP \xF0\x90\x8D\x88",
                                         std::string("nul\0inside", 10)));

TEST(HexBase64, MatchesTheKnownToken) {
    // "abc" is YWJj in Base64, whose character codes are 59 57 4A 6A. Encoding writes upper case;
    // decoding takes either.
    EXPECT_EQ(Utils::ToHexBase64("abc"), "59574A6A");
    EXPECT_EQ(Utils::FromHexBase64("59574a6a"), "abc");
    EXPECT_EQ(Utils::FromHexBase64("59574A6A"), "abc");
}

class HexBase64Malformed : public testing::TestWithParam<std::string> {};

TEST_P(HexBase64Malformed, FailsWithAFormatError) {
    EXPECT_THROW(Utils::FromHexBase64(GetParam()), FormatError);
}

// The first four rows fail as hex, through an odd length or a foreign character; the others are
// valid hex that spells invalid Base64.
INSTANTIATE_TEST_SUITE_P(Table, HexBase64Malformed,
                         testing::Values("5", "59574A6", "5G574A6A", "zz",
                                         "595741",      // "YWA": not a multiple of 4
                                         "3D3D3D3D",    // "====": padding only
                                         "59573D6A",    // "YW=j": padding in the middle
                                         "2A2A2A2A"));  // "****"
