/*
 * Decodes UTF-8 one code point at a time; validation and repair walk the text through the same
 * decoder, so they agree on what is ill-formed. Each decoding step moves the caller's position by
 * at least one byte, which is what ends their loops. No state is kept between calls.
 */
#include "Models/Utf8.h"

namespace Velloran::Daemon::Utf8 {

namespace {

// Allowed range of the second byte for a given lead byte (Unicode table 3-7).
struct LeadInfo {
    int Length;  // 0: invalid lead
    unsigned char SecondLow;
    unsigned char SecondHigh;
};

// The narrowed second-byte ranges shut out overlongs (E0, F0), surrogates (ED) and values above
// U+10FFFF (F4); C0, C1, F5 to FF and stray continuation bytes fall through to length 0.
constexpr LeadInfo Lead(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

// Needs pos < text.size(), since the lead byte is read unchecked.
char32_t Decode(std::string_view text, size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    const LeadInfo info = Lead(b0);
    if (info.Length == 0) {
        ++pos;
        return Replacement;
    }
    // Keeps the lead's payload bits: for length 3 the mask is 0xFF >> 4 = 0x0F, so E2 82 AC builds
    // 2, 0x82, then 0x20AC.
    char32_t cp = b0 & (0xFF >> (info.Length + 1));
    size_t i = pos + 1;
    for (int k = 1; k < info.Length; ++k, ++i) {
        if (i >= text.size()) {
            pos = i;
            return Replacement;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        const unsigned char low = k == 1 ? info.SecondLow : 0x80;
        const unsigned char high = k == 1 ? info.SecondHigh : 0xBF;
        if (b < low || b > high) {
            // The offending byte is left unread so that it can start the next code point: E2 82 41
            // gives one U+FFFD and then 'A'.
            pos = i;
            return Replacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

bool IsValid(std::string_view text) {
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        // Fast path over ASCII, eight bytes at a time.
        while (pos + 8 <= n) {
            uint64_t word;
            __builtin_memcpy(&word, text.data() + pos, 8);
            if (word & 0x8080808080808080ULL)
                break;
            pos += 8;
        }
        if (pos >= n)
            break;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const size_t start = pos;
        const char32_t cp = Decode(text, pos);
        // A truncated four-byte sequence can also consume three bytes, so the length alone does
        // not settle it; the lead byte does.
        if (cp == Replacement) {
            // A literal U+FFFD (EF BF BD) is valid; anything else decoded to it is not.
            if (pos - start != 3 || static_cast<unsigned char>(text[start]) != 0xEF)
                return false;
        }
    }
    return true;
}

std::string Repair(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t cp = Decode(text, pos);
        if (cp == Replacement &&
            !(pos - start == 3 && static_cast<unsigned char>(text[start]) == 0xEF)) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.data() + start, pos - start);
        }
    }
    return out;
}

}  // namespace Velloran::Daemon::Utf8
