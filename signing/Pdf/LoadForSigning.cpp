#include "signing/Pdf/LoadForSigning.h"

#include <stdexcept>

#include "signing/Pdf/InputFile.h"

namespace Velloran::Sign::Pdf {

PreviousRevision LoadForSigning(const InputFile& input, PoDoFo::PdfMemDocument& document) {
    // PoDoFo reads through the descriptor we hold, so both see the same file.
    document.Load(input.ProcPath().c_str(), true);
    if (document.GetEncrypted()) {
        throw std::runtime_error("Encrypted documents cannot be signed.");
    }
    // New objects get numbers after all the document has had, never a freed one.
    document.GetObjects().SetCanReuseObjectNumbers(false);
    return ReadPreviousRevision(input.Size(), [&](std::size_t offset, std::size_t length) {
        return input.Read(offset, length);
    });
}

}  // namespace Velloran::Sign::Pdf
