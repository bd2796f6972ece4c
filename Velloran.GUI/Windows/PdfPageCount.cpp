#include "Velloran.GUI/Windows/PdfPageCount.h"

#include <podofo/podofo.h>

#include <mutex>
#include <stdexcept>

namespace Velloran::Gui {
namespace {

std::string Describe(const PoDoFo::PdfError& error) {
    std::string text = "PDF error ";
    const char* name = PoDoFo::PdfError::ErrorName(error.GetError());
    text += name ? name : "unknown";
    const char* message = PoDoFo::PdfError::ErrorMessage(error.GetError());
    if (message && *message) {
        text += ": ";
        text += message;
    }
    for (const PoDoFo::PdfErrorInfo& info : error.GetCallstack()) {
        if (!info.GetInformation().empty()) {
            text += " (" + info.GetInformation() + ")";
            break;
        }
    }
    return text;
}

}  // namespace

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
        throw PdfReadException(Describe(error));
    }
}

}  // namespace Velloran::Gui
