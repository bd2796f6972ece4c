#pragma once
#include <stdexcept>
#include <string>

namespace PoDoFo {
class PdfMemDocument;
}

namespace Velloran::Sign::Pdf {

// Why a document cannot be used.
enum class PdfLoadFailure {
    Encrypted,      // the reader holds it encrypted (it may still open it)
    NeedsPassword,  // encrypted with a password to open it
    Unreadable,     // damaged, cut short, or no PDF at all
};

class PdfLoadException : public std::runtime_error {
public:
    PdfLoadException(PdfLoadFailure failure, const std::string& text)
        : std::runtime_error(text), _failure(failure) {}
    PdfLoadFailure Failure() const { return _failure; }

private:
    PdfLoadFailure _failure;
};

// Loads the PDF at path into document. Throws PdfLoadException when the reader cannot read
// it, and also when it is encrypted (even where the reader could read it): nothing is
// written into an encrypted document. Its text names the cause.
void LoadUnencryptedPdf(PoDoFo::PdfMemDocument& document, const std::string& path, bool forUpdate);

}  // namespace Velloran::Sign::Pdf
