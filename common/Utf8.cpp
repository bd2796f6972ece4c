/*
 * Decodes, checks, repairs and cuts UTF-8. Decode reads one sequence using the limits Lead gives
 * for its first byte, and DecodeWellFormed adds whether that sequence was valid, which IsValid and
 * Sanitize loop on. Prefix decodes nothing: it recognises continuation bytes by their top two
 * bits, and Shortened builds on it.
 */
#include "common/Utf8.h"

#include <cstdint>
#include <cstring>

namespace Velloran::Utf8 {
namespace {

// Sequence length and allowed range of the second byte for a lead byte (Unicode table 3-7).
struct LeadInfo {
    int Length;  // 0: invalid lead
    unsigned char SecondLow;
    unsigned char SecondHigh;
};

constexpr LeadInfo Lead(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    // A second byte below 0xA0 would spell a value under U+0800, which fits in two bytes.
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return {3, 0x80, 0xBF};
    // A second byte from 0xA0 up would give the surrogates U+D800 to U+DFFF.
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    // F4 90 would already be U+110000, past the last code point.
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Decodes at `pos` like Decode; false when what it consumed was ill-formed (a literal
// U+FFFD, EF BF BD, is well-formed).
bool DecodeWellFormed(std::string_view bytes, size_t& pos) {
    const size_t start = pos;
    // Replacement alone is ambiguous. An ill-formed sequence starting with EF consumes at most two
    // bytes, so three consumed bytes mean a literal U+FFFD.
    if (Decode(bytes, pos) != Replacement)
        return true;
    return pos - start == 3 && static_cast<unsigned char>(bytes[start]) == 0xEF;
}

}  // namespace

// Needs pos < bytes.size(). It moves pos by at least one byte even on failure, so callers' loops
// end.
char32_t Decode(std::string_view bytes, size_t& pos) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    const LeadInfo info = Lead(b0);
    if (info.Length == 0) {
        ++pos;
        return Replacement;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, and cp goes 0x2,
    // 0x82, 0x20AC.
    char32_t cp = b0 & (0xFF >> (info.Length + 1));
    size_t i = pos + 1;
    for (int k = 1; k < info.Length; ++k, ++i) {
        if (i >= bytes.size()) {
            pos = i;
            return Replacement;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        const unsigned char low = k == 1 ? info.SecondLow : 0x80;
        const unsigned char high = k == 1 ? info.SecondHigh : 0xBF;
        if (b < low || b > high) {
            // The offending byte is not consumed, as it may start the next sequence: E2 82 41
            // yields U+FFFD, then "A".
            pos = i;
            return Replacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

bool IsValid(std::string_view bytes) {
    size_t pos = 0;
    const size_t n = bytes.size();
    while (pos < n) {
        // Fast path over ASCII, eight bytes at a time.
        while (pos + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + pos, 8);
            // A set top bit in one of the eight bytes means non-ASCII, whatever the byte order of
            // the machine.
            if (word & 0x8080808080808080ULL)
                break;
            pos += 8;
        }
        if (pos >= n)
            break;
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!DecodeWellFormed(bytes, pos))
            return false;
    }
    return true;
}

std::string Sanitize(std::string_view bytes) {
    if (IsValid(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t start = pos;
        if (DecodeWellFormed(bytes, pos)) {
            out.append(bytes.data() + start, pos - start);
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

std::string_view Prefix(std::string_view bytes, size_t maxBytes) {
    if (bytes.size() <= maxBytes)
        return bytes;
    // cut is the first byte left out. If that is a continuation byte, its sequence began earlier
    // and must go too: "a€" cut at 3 backs off to 1 and leaves "a".
    size_t cut = maxBytes;
    // A sequence is at most four bytes: back off over at most three continuation bytes.
    for (int step = 0;
         step < 3 && cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80; ++step)
        --cut;
    return bytes.substr(0, cut);
}

std::string Shortened(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    std::string out(Prefix(text, maxBytes));
    // The ellipsis comes on top of the limit, so the result can reach maxBytes + 3 bytes.
    out += "\xE2\x80\xA6";  // …
    return out;
}

}  // namespace Velloran::Utf8
