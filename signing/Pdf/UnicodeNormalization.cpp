#include "signing/Pdf/UnicodeNormalization.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace Velloran::Sign::Pdf {

std::string ToNfc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) {
        return std::string(utf8);
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (text.isBogus()) {
        return std::string(utf8);
    }
    const icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_FAILURE(status)) {
        return std::string(utf8);
    }
    std::string result;
    composed.toUTF8String(result);
    return result;
}

}  // namespace Velloran::Sign::Pdf
