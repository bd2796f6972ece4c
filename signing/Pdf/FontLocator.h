#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace Velloran::Sign::Pdf {

// The installed TrueType font file that best matches family and covers every character of
// text (UTF-8): fontconfig's match for the family first, then any other covering font.
// None when no TrueType font covers the text.
std::optional<std::string> FindFontFile(std::string_view family, std::string_view text);

}  // namespace Velloran::Sign::Pdf
