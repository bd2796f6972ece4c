/*
 * Opens a PDF just long enough to count its pages. Encryption is reported as flags in the returned
 * facts, while an unreadable file or a PoDoFo error becomes a PdfReadException.
 */
#include "Velloran.GUI/Windows/PdfPageCount.h"

#include <podofo/podofo.h>

#include <mutex>
#include <stdexcept>

#include "signing/Pdf/PdfErrorText.h"
#include "signing/Pdf/PdfLoad.h"

namespace Velloran::Gui {

PdfDocumentFacts ReadPdfDocumentFacts(const std::string& path) {
    static std::once_flag quiet;
    // The switches are static and hold for the whole process, so one call is enough, even when
    // threads arrive together.
    std::call_once(quiet, [] {
        // Standard output belongs to the starter: no diagnostics of PoDoFo's own there.
        PoDoFo::PdfError::EnableDebug(false);
        PoDoFo::PdfError::EnableLogging(false);
    });
    PdfDocumentFacts facts;
    try {
        PoDoFo::PdfMemDocument document;
        Sign::Pdf::LoadUnencryptedPdf(document, path, false);
        facts.PageCount = document.GetPageCount();
    } catch (const Sign::Pdf::PdfLoadException& failure) {
        switch (failure.Failure()) {
            case Sign::Pdf::PdfLoadFailure::NeedsPassword:
                // Both flags are set, so a caller testing Encrypted alone also catches this case;
                // PageCount stays 0 because the throw skipped the counting.
                facts.NeedsPassword = true;
                facts.Encrypted = true;
                break;
            case Sign::Pdf::PdfLoadFailure::Encrypted:
                facts.Encrypted = true;
                break;
            case Sign::Pdf::PdfLoadFailure::Unreadable:
                throw PdfReadException(failure.what());
        }
    } catch (const PoDoFo::PdfError& error) {
        throw PdfReadException(Sign::Pdf::DescribePdfError(error));  // counting the pages
    }
    return facts;
}

}  // namespace Velloran::Gui
