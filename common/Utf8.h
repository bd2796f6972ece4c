#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace Velloran::Utf8 {

inline constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point at `pos` and advances past it. An ill-formed sequence yields
// U+FFFD and consumes its maximal subpart, as decoders of text do.
char32_t Decode(std::string_view bytes, size_t& pos);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above
// U+10FFFF).
bool IsValid(std::string_view bytes);

// The bytes with every ill-formed subpart replaced by one U+FFFD.
std::string Sanitize(std::string_view bytes);

// The longest start of `bytes` of at most `maxBytes` that does not end inside a sequence.
std::string_view Prefix(std::string_view bytes, size_t maxBytes);

// `text` whole when it fits in `maxBytes`; otherwise its Prefix of maxBytes followed by
// "…", so that repeating outside text never costs more than a known size.
std::string Shortened(std::string_view text, size_t maxBytes);

}  // namespace Velloran::Utf8
