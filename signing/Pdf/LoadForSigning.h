#pragma once
#include <podofo/podofo.h>

#include "signing/Pdf/IncrementalUpdateWriter.h"

namespace Velloran::Sign::Pdf {

class InputFile;

// Loads the input into `document`, ready to take new objects, and finds the revision the
// update follows. Refuses an encrypted document.
PreviousRevision LoadForSigning(const InputFile& input, PoDoFo::PdfMemDocument& document);

}  // namespace Velloran::Sign::Pdf
