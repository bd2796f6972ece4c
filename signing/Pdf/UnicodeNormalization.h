#pragma once
#include <string>
#include <string_view>

namespace Velloran::Sign::Pdf {

// The UTF-8 text in Unicode normalization form C: letters and their marks composed where
// Unicode has a composed character ("e" + U+0302 + U+0303 becomes "ễ"), so a font draws each
// as the one glyph it has for it. Text that is not valid UTF-8 comes back unchanged.
std::string ToNfc(std::string_view utf8);

}  // namespace Velloran::Sign::Pdf
