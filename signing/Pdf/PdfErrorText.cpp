#include "signing/Pdf/PdfErrorText.h"

#include <podofo/podofo.h>

namespace Velloran::Sign::Pdf {

std::string DescribePdfError(const PoDoFo::PdfError& error) {
    std::string text = "PDF error ";
    const char* name = PoDoFo::PdfError::ErrorName(error.GetError());
    text += name ? name : "unknown";
    const char* message = PoDoFo::PdfError::ErrorMessage(error.GetError());
    if (message && *message) {
        text += ": ";
        text += message;
    }
    // The trail runs from the outermost handler to where the error was raised. Only that
    // last entry tells the cause; the others are the library's notes on its own way out
    // ("Unable to load objects from file.", "Handler fixes issue #49").
    const PoDoFo::TDequeErrorInfo& trail = error.GetCallstack();
    if (!trail.empty() && !trail.back().GetInformation().empty()) {
        text += " (" + trail.back().GetInformation() + ")";
    }
    return text;
}

}  // namespace Velloran::Sign::Pdf
