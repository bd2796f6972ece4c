/*
 * Asks fontconfig for fonts sorted by closeness to a family and returns the file of the first one
 * that is TrueType and has a glyph for each character of the text. The text is decoded to code
 * points once, then each candidate is tested against them. Fontconfig's objects are freed by the
 * deleters on every return path.
 */
#include "signing/Pdf/FontLocator.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/Utf8.h"

namespace Velloran::Sign::Pdf {
namespace {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

bool Covers(FcPattern* font, const std::u32string& codepoints) {
    // The charset still belongs to the pattern, so it must not be destroyed here.
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !charset) {
        return false;
    }
    for (char32_t c : codepoints) {
        // Layout whitespace needs no glyph.
        if (c == U'\n' || c == U'\r' || c == U'\t') {
            continue;
        }
        if (!FcCharSetHasChar(charset, static_cast<FcChar32>(c))) {
            return false;
        }
    }
    return true;
}

bool IsTrueType(FcPattern* font) {
    FcChar8* format = nullptr;
    return FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch && format &&
           std::string(reinterpret_cast<const char*>(format)) == "TrueType";
}

std::u32string CodePoints(std::string_view text) {
    std::u32string codepoints;
    for (std::size_t pos = 0; pos < text.size();) {
        // Decode moves pos forward itself; the loop has no other step.
        codepoints.push_back(Utf8::Decode(text, pos));
    }
    return codepoints;
}

}  // namespace

std::optional<std::string> FindFontFile(std::string_view family, std::string_view text) {
    // fontconfig's configuration is process-wide; one lookup at a time keeps it simple.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!FcInit()) {
        return std::nullopt;
    }
    const std::u32string codepoints = CodePoints(text);
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    // A string_view need not end in a null, which fontconfig's C string needs.
    std::string familyText(family);
    FcPatternAddString(pattern.get(), FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(familyText.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcFontSet, FontSetDeleter> fonts(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (!fonts) {
        return std::nullopt;
    }
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        FcChar8* file = nullptr;
        // An empty text is covered by any font with a charset, so the first such TrueType font
        // wins.
        if (!IsTrueType(font) || !Covers(font, codepoints) ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) {
            continue;
        }
        // The path is copied because its bytes go away with the font set.
        return std::string(reinterpret_cast<const char*>(file));
    }
    return std::nullopt;
}

}  // namespace Velloran::Sign::Pdf
