#include "signing/Pdf/PdfLoad.h"

#include <podofo/podofo.h>

#include "signing/Pdf/PdfErrorText.h"

namespace Velloran::Sign::Pdf {
namespace {

constexpr const char* EncryptedText = "Encrypted documents cannot be signed.";
constexpr const char* NeedsPasswordText =
    "Encrypted documents cannot be signed; this one also needs a password to open it.";

// Whether the trailer the reader finds names an encryption dictionary. It reads only the
// cross-reference sections and the trailer, so it answers where decryption itself fails
// (an engine the crypto library no longer offers, such as RC4).
bool TrailerNamesEncryption(const std::string& path) {
    try {
        PoDoFo::PdfVecObjects objects;
        PoDoFo::PdfParser parser(&objects);
        return parser.QuickEncryptedCheck(path.c_str());
    } catch (const PoDoFo::PdfError&) {
        return false;
    }
}

}  // namespace

void LoadUnencryptedPdf(PoDoFo::PdfMemDocument& document, const std::string& path, bool forUpdate) {
    try {
        document.Load(path.c_str(), forUpdate);
    } catch (const PoDoFo::PdfError& error) {
        if (error.GetError() == PoDoFo::ePdfError_InvalidPassword) {
            throw PdfLoadException(PdfLoadFailure::NeedsPassword, NeedsPasswordText);
        }
        if (TrailerNamesEncryption(path)) {
            throw PdfLoadException(PdfLoadFailure::Encrypted, EncryptedText);
        }
        throw PdfLoadException(
            PdfLoadFailure::Unreadable,
            "The PDF file is damaged or is no PDF, and cannot be read: " + DescribePdfError(error));
    }
    if (document.GetEncrypted()) {
        throw PdfLoadException(PdfLoadFailure::Encrypted, EncryptedText);
    }
}

}  // namespace Velloran::Sign::Pdf
