#pragma once
#include <podofo/podofo.h>

#include <functional>
#include <string>

#include "signing/Models/SignParams.h"
#include "signing/Pdf/IncrementalUpdateWriter.h"
#include "signing/Pdf/SignatureUpdate.h"

namespace Velloran::Sign::Pdf {

class InputFile;

// Adds the visible signature field on the requested page (its box, appearance showing `text`
// and the request's image, and signature dictionary filled by fillSignatureDictionary) and
// writes what changed as the update that follows `previous`, its contents reserved.
// Throws when the page does not exist or the field name is taken.
SignatureUpdate BuildSignatureUpdate(
    PoDoFo::PdfMemDocument& document, const PreviousRevision& previous, const InputFile& input,
    const Models::SignParams& request, const std::string& text,
    const std::function<void(PoDoFo::PdfDictionary&)>& fillSignatureDictionary);

}  // namespace Velloran::Sign::Pdf
