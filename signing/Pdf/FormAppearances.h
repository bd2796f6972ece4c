#pragma once
#include <podofo/podofo.h>

namespace Velloran::Sign::Pdf {

// A form with /NeedAppearances true asks viewers to rebuild every widget's appearance, and
// poppler rebuilds a signature widget as an empty box: the new signature would not show.
// Signing ends that request in its own revision (the earlier revisions, and with them the
// earlier signatures, stay as they are). Widgets with an appearance are then drawn as the
// document stores them; widgets without one are built from their values by poppler and
// MuPDF whether or not the flag is set, so they look as before. A widget whose appearance
// for its state is no stream (hyperref writes /AP << /N << /Yes << >> >> >> for a check box
// and leaves the drawing to the flag) has that placeholder removed, so it is built from its
// value too. Signature widgets are never touched. A flag that is not true is left alone.
void StopRebuildingAppearances(PoDoFo::PdfAcroForm& form);

}  // namespace Velloran::Sign::Pdf
