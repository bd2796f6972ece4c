#pragma once
#include <stdexcept>
#include <string>

namespace Velloran::Gui {

// The PDF library could not open or parse the document.
class PdfReadException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the signing application must know of a document before the user places the box.
struct PdfDocumentFacts {
    int PageCount = 0;  // not counted (0) for an encrypted document
    // Encrypted, with an owner password only or with a password to open it: the signer
    // cannot write the signature into such a file.
    bool Encrypted = false;
    bool NeedsPassword = false;  // cannot even be opened without its password
};

// Reads the PDF at path with the PDF library; the file is closed again before this
// returns. Throws PdfReadException when the file cannot be opened or parsed for any other
// reason than its encryption; its text says why (damaged, cut short, no PDF).
PdfDocumentFacts ReadPdfDocumentFacts(const std::string& path);

}  // namespace Velloran::Gui
