#pragma once
#include <string_view>

namespace PoDoFo {
class PdfDocument;
class PdfFont;
}  // namespace PoDoFo

namespace Velloran::Sign::Pdf {

// An embedded Identity-H subset of the installed TrueType font that best matches family and
// covers every character of text; null when there is none. Never throws.
PoDoFo::PdfFont* CreateEmbeddedFont(PoDoFo::PdfDocument& document, std::string_view family,
                                    std::string_view text);

}  // namespace Velloran::Sign::Pdf
