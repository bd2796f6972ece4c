/*
 * Escapes UTF-8 text for JSON by alternating between two steps: measure and copy a run that needs
 * no escape, then escape the one character that ended it. A compile-time table sorts the ASCII
 * bytes, and the SSE2 scan tests for the same set 16 bytes at a time, so the table and the vector
 * compares must be changed together. Bytes from 0x80 up end a run as well and are decoded to a
 * code point before being written as UTF-16 units. The output string is only appended to.
 */
#include "common/JsonEscape.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/Utf8.h"

namespace Velloran::JsonEscape {
namespace {

// Per ASCII byte: 0 copied as is, 1 escaped by name, 2 escaped as \uXXXX, 3 '+'.
constexpr std::array<unsigned char, 128> MakeAsciiClasses() {
    std::array<unsigned char, 128> classes{};
    for (int c = 0; c < 0x20; ++c)
        classes[c] = 2;
    for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '\\'})
        classes[c] = 1;
    for (unsigned char c : {'"', '<', '>', '&', '\'', '`'})
        classes[c] = 2;
    classes[0x7F] = 2;
    classes['+'] = 3;
    return classes;
}
constexpr auto AsciiClasses = MakeAsciiClasses();

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendUnitEscape(std::string& out, unsigned unit) {
    const char escape[6] = {'\\',
                            'u',
                            HexDigits[(unit >> 12) & 0xF],
                            HexDigits[(unit >> 8) & 0xF],
                            HexDigits[(unit >> 4) & 0xF],
                            HexDigits[unit & 0xF]};
    out.append(escape, 6);
}

char ShortEscape(unsigned char c) {
    switch (c) {
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        // Reached for the backslash, the one class 1 byte without a case above; a new class 1 byte
        // needs its own case or it would be written as a backslash.
        default:
            return '\\';
    }
}

bool NeedsEscape(unsigned char c, bool keepPlus) {
    if (c >= 0x80)
        return true;
    const unsigned char cls = AsciiClasses[c];
    return cls != 0 && !(cls == 3 && keepPlus);
}

// The length of the run from `pos` that needs no escape.
std::size_t PlainRun(const char* data, std::size_t pos, std::size_t n, bool keepPlus) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i greater = _mm_set1_epi8('>');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i backtick = _mm_set1_epi8('`');
    // When '+' is kept, this slot repeats the quote compare, which changes nothing in the result,
    // so the loop needs no branch for it.
    const __m128i plus = _mm_set1_epi8(keepPlus ? '"' : '+');
    std::size_t i = pos;
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Signed compare: bytes >= 0x80 are negative, so "less than space" covers them too.
        __m128i hit = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del));
        hit =
            _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_cmpeq_epi8(v, greater)));
        hit =
            _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, apostrophe)));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, backtick), _mm_cmpeq_epi8(v, plus)));
        const int mask = _mm_movemask_epi8(hit);
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the first byte to
        // escape: a mask of 0x28 has 3 trailing zeros, giving a run of i - pos + 3.
        if (mask != 0)
            return i - pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
    // Fewer than 16 bytes are left here; they go one by one, since a full load would read past the
    // end of the text.
    while (i < n && !NeedsEscape(static_cast<unsigned char>(data[i]), keepPlus))
        ++i;
    return i - pos;
#else
    std::size_t i = pos;
    while (i < n && !NeedsEscape(static_cast<unsigned char>(data[i]), keepPlus))
        ++i;
    return i - pos;
#endif
}

}  // namespace

void Append(std::string& out, std::string_view text, Plus plus) {
    const bool keepPlus = plus == Plus::Kept;
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t pos = 0;
    while (pos < n) {
        const std::size_t run = PlainRun(data, pos, n, keepPlus);
        out.append(data + pos, run);
        pos += run;
        if (pos >= n)
            break;
        const auto c = static_cast<unsigned char>(data[pos]);
        if (c < 0x80) {
            if (AsciiClasses[c] == 1) {
                const char escape[2] = {'\\', ShortEscape(c)};
                out.append(escape, 2);
            } else {
                // A '+' gets here only when it is to be escaped; a kept one was copied as part of
                // the run.
                AppendUnitEscape(out, c);
            }
            ++pos;
            continue;
        }
        // Decode has to move pos past what it read, as nothing else in this branch does and the
        // loop relies on it.
        const char32_t cp = Utf8::Decode(text, pos);
        // Code points beyond 0xFFFF need two units. For U+1F600, v is 0xF600: the upper bits 0x3D
        // give D83D and the lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            AppendUnitEscape(out, 0xD800 + (v >> 10));
            AppendUnitEscape(out, 0xDC00 + (v & 0x3FF));
        } else {
            AppendUnitEscape(out, cp);
        }
    }
}

void AppendQuoted(std::string& out, std::string_view utf8, Plus plus) {
    out.push_back('"');
    Append(out, utf8, plus);
    out.push_back('"');
}

std::string Quote(std::string_view utf8, Plus plus) {
    std::string out;
    // Room for the text and its two quotes; escapes can make the string grow beyond that.
    out.reserve(utf8.size() + 2);
    AppendQuoted(out, utf8, plus);
    return out;
}

}  // namespace Velloran::JsonEscape
