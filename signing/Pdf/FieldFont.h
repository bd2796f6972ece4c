#pragma once
#include <string>

namespace PoDoFo {
class PdfDocument;
class PdfFont;
class PdfObject;
}  // namespace PoDoFo

namespace Velloran::Sign::Pdf {

// The font to draw a field's text with: the /DA font (resourceName in the widget's or the
// form's /DR) when it is a standard font whose encoding holds every character of text, else
// an embedded subset of an installed font that covers it (of the same kind when there is
// one), else Helvetica, drawing what it can. Null only when the library fails.
PoDoFo::PdfFont* FieldFont(PoDoFo::PdfDocument& document, const PoDoFo::PdfObject& widget,
                           const PoDoFo::PdfObject& acroForm, const std::string& resourceName,
                           const std::string& text);

}  // namespace Velloran::Sign::Pdf
