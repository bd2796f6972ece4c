#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Velloran::Daemon::Utf8 {

inline constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point at `pos` and advances it. An ill-formed sequence yields
// U+FFFD and consumes its maximal subpart (one replacement per subpart).
char32_t Decode(std::string_view text, size_t& pos);

// True when the text is well-formed UTF-8 (no overlongs, surrogates or values above
// U+10FFFF).
bool IsValid(std::string_view text);

// The text with every ill-formed subpart replaced by U+FFFD.
std::string Repair(std::string_view text);

}  // namespace Velloran::Daemon::Utf8
