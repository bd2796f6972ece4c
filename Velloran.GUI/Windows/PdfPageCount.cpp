#include "Velloran.GUI/Windows/PdfPageCount.h"

#include <podofo/podofo.h>

#include <mutex>
#include <stdexcept>

#include "signing/Pdf/PdfErrorText.h"

namespace Velloran::Gui {

int PdfPageCount(const std::string& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        // PoDoFo would otherwise print its own diagnostics on standard output, which belongs
        // to the starter.
        PoDoFo::PdfError::EnableDebug(false);
        PoDoFo::PdfError::EnableLogging(false);
    });
    try {
        // The document owns its reader (device) and closes it when it goes out of scope.
        PoDoFo::PdfMemDocument document;
        document.Load(path.c_str());
        return document.GetPageCount();
    } catch (const PoDoFo::PdfError& error) {
        throw PdfReadException(Sign::Pdf::DescribePdfError(error));
    }
}

}  // namespace Velloran::Gui
