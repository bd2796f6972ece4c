#include "signing/Pdf/EmbeddedFont.h"

#include <podofo/podofo.h>

#include <optional>
#include <string>

#include "signing/Pdf/FontLocator.h"

namespace Velloran::Sign::Pdf {

PoDoFo::PdfFont* CreateEmbeddedFont(PoDoFo::PdfDocument& document, std::string_view family,
                                    std::string_view text) {
    try {
        const std::optional<std::string> file = FindFontFile(family, text);
        if (!file) {
            return nullptr;
        }
        // The library keeps one subset per name: the file names the font it was made from.
        return document.CreateFontSubset(
            file->c_str(), false, false, false,
            PoDoFo::PdfEncodingFactory::GlobalIdentityEncodingInstance(), file->c_str());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace Velloran::Sign::Pdf
