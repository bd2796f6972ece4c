/*
 * Converts between bytes and Base64 text, encoding through OpenSSL and decoding with its own code.
 * Decode works in three stages that share an input offset and an output pointer: AVX2 blocks where
 * the processor has them, then plain quartets by table lookup, then a loop by single characters
 * that handles blanks, padding and errors. Each stage stops at the first input it cannot take and
 * leaves it to the next, so only the last one has to judge whether the text is valid.
 */
#include "Infrastructure/Base64.h"

#include <openssl/evp.h>

#include <array>
#include <climits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Velloran::Daemon {
namespace {

// The three markers lie above 63, the largest sextet, so a single comparison with 64 tells data
// from everything else.
constexpr uint8_t Invalid = 0xFF;
constexpr uint8_t Blank = 0xFE;
constexpr uint8_t Pad = 0xFD;

constexpr std::array<uint8_t, 256> MakeTable() {
    std::array<uint8_t, 256> table{};
    // Filled first, so every character not assigned below counts as invalid.
    for (auto& entry : table) {
        entry = Invalid;
    }
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    }
    table[' '] = table['\t'] = table['\r'] = table['\n'] = Blank;
    table['='] = Pad;
    return table;
}

constexpr std::array<uint8_t, 256> Table = MakeTable();

#if defined(__x86_64__)
// 32 characters of the alphabet to 24 bytes at a time (the lookup method of Muła and Lemire);
// stops at the first block holding anything else. Writes 32 bytes per block, so `target`
// needs 8 bytes of room beyond the decoded length.
__attribute__((target("avx2"))) std::size_t DecodeBlocksAvx2(const uint8_t* in, std::size_t size,
                                                             uint8_t*& target) {
    // Two lookups, by low and by high nibble, whose common bits mark a character outside the
    // alphabet. 'A' (0x41) gives 0x11 and 0x04, which share no bit; '=' (0x3D) gives 0x1B and
    // 0x02, which share 0x02, so the block is refused.
    const __m256i lutLo =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Offsets from character to sextet, chosen by high nibble: 'a' is 97 - 71 = 26. '+' and '/'
    // share the nibble 2, so a match with '/' lowers the index by one: 43 + 19 = 62 and 47 + 16 =
    // 63.
    const __m256i lutRoll =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    std::size_t done = 0;
    while (done + 32 <= size) {
        __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(text, mask2F);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        if (!_mm256_testz_si256(lo, hi))
            break;
        const __m256i eq2F = _mm256_cmpeq_epi8(text, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        text = _mm256_add_epi8(text, roll);
        // Joins sextets into 12-bit pairs, then pairs into 24 bits. "TWFu" has the sextets 19, 22,
        // 5, 46: 19 * 64 + 22 = 1238 and 5 * 64 + 46 = 366, then 1238 * 4096 + 366 = 0x4D616E,
        // which is "Man".
        const __m256i pairs = _mm256_maddubs_epi16(text, _mm256_set1_epi32(0x01400140));
        __m256i bytes = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        // Puts the three bytes of each group in big-endian order; the permutation after it closes
        // the gap between the two 12-byte halves.
        bytes = _mm256_shuffle_epi8(bytes, pack);
        bytes = _mm256_permutevar8x32_epi32(bytes, lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), bytes);
        // Only 24 of the 32 stored bytes are data; the next write covers the other 8 or the final
        // resize cuts them off.
        target += 24;
        done += 32;
    }
    return done;
}

// Zero until its initialiser has run, so a decode during earlier static initialisation takes the
// table path.
const bool HasAvx2 = [] {
    __builtin_cpu_init();  // may run before the library's own start-up code
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

// `bytes` must not point into `out`, because the resize may move its storage.
void Base64::AppendEncoded(const uint8_t* bytes, std::size_t count, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + EncodedLength(count));
    auto* target = reinterpret_cast<unsigned char*>(out.data() + start);
    // EVP_EncodeBlock takes an int length; feed it in slices that keep whole triplets.
    constexpr std::size_t slice = (INT_MAX / 4 / 3) * 3;
    while (count > 0) {
        const std::size_t n = count < slice ? count : slice;
        // The returned length leaves out the NUL that is also written, so the next slice
        // overwrites it. Only the last slice can end in padding.
        target += EVP_EncodeBlock(target, bytes, static_cast<int>(n));
        bytes += n;
        count -= n;
    }
}

// Replaces the contents of `out`; `text` must not refer to its storage. After a Base64FormatError,
// `out` holds partial data at its enlarged size.
void Base64::Decode(std::string_view text, std::vector<uint8_t>& out) {
    out.resize(text.size() / 4 * 3 + 3 + 8);
    uint8_t* target = out.data();
    // Whole quartets of the alphabet, the bulk of any page's text, in blocks or four lookups
    // at a time; the first quartet holding anything else (padding, a blank, a fault) goes on
    // below.
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t done = 0;
#if defined(__x86_64__)
    if (HasAvx2)
        done = DecodeBlocksAvx2(in, text.size(), target);
#endif
    while (done + 4 <= text.size()) {
        const uint32_t a = Table[in[done]], b = Table[in[done + 1]], c = Table[in[done + 2]],
                       d = Table[in[done + 3]];
        // Sextets use only the low six bits, so the combined value reaches 64 exactly when at
        // least one of the four is a marker.
        if ((a | b | c | d) >= 64)
            break;
        const uint32_t quad = (a << 18) | (b << 12) | (c << 6) | d;
        target[0] = static_cast<uint8_t>(quad >> 16);
        target[1] = static_cast<uint8_t>(quad >> 8);
        target[2] = static_cast<uint8_t>(quad);
        target += 3;
        done += 4;
    }
    uint32_t quad = 0;
    int filled = 0;   // sextets gathered in `quad`
    int padding = 0;  // '=' seen so far; only more '=' or blanks may follow
    // Once a blank has stopped the quartet loop, all the remaining text goes through here, since
    // quartets may now be split anywhere.
    for (const char ch : text.substr(done)) {
        const uint8_t value = Table[static_cast<uint8_t>(ch)];
        if (value < 64) {
            // Data after padding is an error, so two padded texts joined together, as in
            // "QQ==QQ==", are refused.
            if (padding > 0) {
                throw Base64FormatError();
            }
            quad = (quad << 6) | value;
            if (++filled == 4) {
                target[0] = static_cast<uint8_t>(quad >> 16);
                target[1] = static_cast<uint8_t>(quad >> 8);
                target[2] = static_cast<uint8_t>(quad);
                target += 3;
                quad = 0;
                filled = 0;
            }
        } else if (value == Blank) {
            continue;
        } else if (value == Pad) {
            // Padding completes a quartet of which two or three sextets carry data.
            if (filled + padding < 2 || ++padding + filled > 4) {
                // Reached by "A=", where one sextet is too little for a byte, and by "QUI==",
                // where the second '=' would be a fifth character.
                throw Base64FormatError();
            }
        } else {
            throw Base64FormatError();
        }
    }
    if (padding > 0) {
        // Catches padding that stops short, such as "QQ=".
        if (filled + padding != 4) {
            throw Base64FormatError();
        }
        // Two sextets hold 12 bits, three hold 18, and the surplus low bits are dropped. "QQ=="
        // gives 16 * 64 + 16 = 1040, and 1040 >> 4 = 65, 'A'.
        if (filled == 2) {
            *target++ = static_cast<uint8_t>(quad >> 4);
        } else {
            *target++ = static_cast<uint8_t>(quad >> 10);
            *target++ = static_cast<uint8_t>(quad >> 2);
        }
    } else if (filled != 0) {
        // An incomplete last quartet without padding, such as "QQ", is refused.
        throw Base64FormatError();
    }
    out.resize(static_cast<std::size_t>(target - out.data()));
}

}  // namespace Velloran::Daemon
