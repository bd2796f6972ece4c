/*
 * Checks the streaming hash against the known SHA-256 digests of the empty message and of "abc",
 * once as uppercase hex and once as raw bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "common/Sha256.h"

namespace Velloran {
namespace {

TEST(Sha256Stream, PiecewiseEqualsWhole) {
    Sha256 empty;
    EXPECT_EQ(empty.FinalHexUpper(),
              "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    Sha256 pieces;
    pieces.Update("ab", 2);
    // A zero-length update between two parts must leave the state as it was, or the result would
    // not be the digest of "abc".
    pieces.Update("", 0);
    pieces.Update("c", 1);
    EXPECT_EQ(pieces.FinalHexUpper(),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(Sha256Stream, DigestBytesAreTheDigest) {
    Sha256 hash;
    hash.Update("abc", 3);
    const std::array<uint8_t, 32> abc = {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA,
                                         0x41, 0x41, 0x40, 0xDE, 0x5D, 0xAE, 0x22, 0x23,
                                         0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17, 0x7A, 0x9C,
                                         0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};
    EXPECT_EQ(hash.Final(), abc);
}

}  // namespace
}  // namespace Velloran
