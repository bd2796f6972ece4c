#include "signing/Pdf/LoadForSigning.h"

#include "signing/Pdf/InputFile.h"
#include "signing/Pdf/PdfLoad.h"

namespace Velloran::Sign::Pdf {

PreviousRevision LoadForSigning(const InputFile& input, PoDoFo::PdfMemDocument& document) {
    // PoDoFo reads through the descriptor we hold, so both see the same file.
    LoadUnencryptedPdf(document, input.ProcPath(), true);
    // New objects get numbers after all the document has had, never a freed one.
    document.GetObjects().SetCanReuseObjectNumbers(false);
    return ReadPreviousRevision(input.Size(), [&](std::size_t offset, std::size_t length) {
        return input.Read(offset, length);
    });
}

}  // namespace Velloran::Sign::Pdf
