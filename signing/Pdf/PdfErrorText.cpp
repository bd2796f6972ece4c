/*
 * Joins the error's code name, its standard message when there is one, and one detail from the
 * call stack into a single string.
 */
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
    // Frames without information are passed over, and only the first useful one is quoted.
    for (const PoDoFo::PdfErrorInfo& info : error.GetCallstack()) {
        if (!info.GetInformation().empty()) {
            text += " (" + info.GetInformation() + ")";
            break;
        }
    }
    return text;
}

}  // namespace Velloran::Sign::Pdf
