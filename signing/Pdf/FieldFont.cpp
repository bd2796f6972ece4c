/*
 * Finds a PDF font that can draw a field's text, starting from the resource name its /DA gives.
 * The name is first traced to a PostScript name. That name and the text then decide between a
 * standard font used with WinAnsi and an embedded font looked up by family. Plain Helvetica is the
 * last resort, and an error from PoDoFo comes out as null, so callers must be ready for null.
 */
#include "signing/Pdf/FieldFont.h"

#include <podofo/podofo.h>

#include <algorithm>
#include <iterator>

#include "common/Utf8.h"
#include "signing/Pdf/EmbeddedFont.h"

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

// The PostScript name of the /DA font in the widget's or the form's resources, without a
// subset tag; empty when it cannot be found.
std::string DaFontName(const PdfObject& widget, const PdfObject& acroForm,
                       const std::string& resourceName) {
    if (resourceName.empty()) {
        return "";
    }
    // The widget's own /DR is tried before the form's. A missing or wrongly typed link on the way
    // to /BaseFont moves the search on to the next owner instead of failing.
    for (const PdfObject* owner : {&widget, &acroForm}) {
        const PdfObject* resources = owner->GetIndirectKey("DR");
        const PdfObject* fonts = resources != nullptr && resources->IsDictionary()
                                     ? resources->GetIndirectKey("Font")
                                     : nullptr;
        const PdfObject* font = fonts != nullptr && fonts->IsDictionary()
                                    ? fonts->GetIndirectKey(resourceName)
                                    : nullptr;
        const PdfObject* base =
            font != nullptr && font->IsDictionary() ? font->GetIndirectKey("BaseFont") : nullptr;
        if (base != nullptr && base->IsName()) {
            std::string name = base->GetName().GetName();
            // A subset tag is six characters and a plus sign: "ABCDEF+Courier" has the plus at
            // index 6 and gives "Courier", while a plus anywhere else leaves the name whole.
            const std::size_t plus = name.find('+');
            return plus == 6 ? name.substr(plus + 1) : name;
        }
    }
    return "";
}

// The match is exact and case-sensitive. Symbol and ZapfDingbats are not listed, so they take the
// embedded route.
bool IsStandardTextFont(const std::string& name) {
    static const char* const Names[] = {
        "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
        "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
        "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique"};
    return std::find(std::begin(Names), std::end(Names), name) != std::end(Names);
}

bool WinAnsiCovers(const std::string& text) {
    const auto* encoding =
        dynamic_cast<const PdfSimpleEncoding*>(PdfEncodingFactory::GlobalWinAnsiEncodingInstance());
    if (encoding == nullptr) {
        return false;
    }
    // The loop has no step of its own and relies on Decode to move pos forward.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = Utf8::Decode(text, pos);
        // Line breaks and tabs are not looked up, so a multi-line value does not lose the standard
        // font because of them.
        if (c == U'\n' || c == U'\r' || c == U'\t') {
            continue;
        }
        // Larger code points must be turned away before the cast to 16 bits, which would make
        // U+10041 look like U+0041, the letter A.
        if (c == 0 || c > 0xFFFF) {
            return false;
        }
        // The table is searched with the code unit as it lies in a UTF-16BE string.
        const auto unit = static_cast<pdf_utf16be>(c);
        // For example, U+20AC becomes 0xAC20.
        const auto bigEndian =
            static_cast<pdf_utf16be>((unit >> 8) | static_cast<pdf_utf16be>((unit & 0xFF) << 8));
        if (encoding->GetUnicodeCharCode(bigEndian) == 0) {
            return false;
        }
    }
    return true;
}

// The metric-compatible family fontconfig finds for a standard font.
std::string FamilyFor(const std::string& postScriptName) {
    // Matching the prefix sends the styled names to one family: "Times-BoldItalic" also gives
    // "Times New Roman".
    if (postScriptName.rfind("Times", 0) == 0) {
        return "Times New Roman";
    }
    if (postScriptName.rfind("Courier", 0) == 0) {
        return "Courier New";
    }
    // An empty name, meaning the /DA font was not found, is treated like Helvetica.
    if (postScriptName.empty() || postScriptName.rfind("Helvetica", 0) == 0) {
        return "Arial";
    }
    return postScriptName;
}

}  // namespace

PdfFont* FieldFont(PdfDocument& document, const PdfObject& widget, const PdfObject& acroForm,
                   const std::string& resourceName, const std::string& text) {
    const std::string postScriptName = DaFontName(widget, acroForm, resourceName);
    try {
        // Both tests are needed: a standard font name alone does not help when the text has a
        // character outside WinAnsi.
        if (IsStandardTextFont(postScriptName) && WinAnsiCovers(text)) {
            return document.CreateFont(postScriptName.c_str(), false,
                                       PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                       PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
        }
        if (PdfFont* font = CreateEmbeddedFont(document, FamilyFor(postScriptName), text)) {
            return font;
        }
        return document.CreateFont("Helvetica");
    } catch (const PdfError&) {
        // Only PdfError ends in null; other exceptions reach the caller.
        return nullptr;
    }
}

}  // namespace Velloran::Sign::Pdf
