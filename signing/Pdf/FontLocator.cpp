#include "signing/Pdf/FontLocator.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>
#include <string>

namespace Velloran::Sign::Pdf {
namespace {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

bool Covers(FcPattern* font, const std::u32string& codepoints) {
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

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string result;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!valid) {
            result.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        result.push_back(cp);
        i += length;
    }
    return result;
}

std::optional<std::string> FindFontFile(std::string_view family, std::string_view text) {
    // fontconfig's configuration is process-wide; one lookup at a time keeps it simple.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!FcInit()) {
        return std::nullopt;
    }
    const std::u32string codepoints = DecodeUtf8(text);
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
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
        if (!IsTrueType(font) || !Covers(font, codepoints) ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) {
            continue;
        }
        return std::string(reinterpret_cast<const char*>(file));
    }
    return std::nullopt;
}

}  // namespace Velloran::Sign::Pdf
