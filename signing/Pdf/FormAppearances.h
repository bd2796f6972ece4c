#pragma once
#include <podofo/podofo.h>

namespace Velloran::Sign::Pdf {

// A form with /NeedAppearances true asks viewers to rebuild every widget's appearance, and
// poppler rebuilds a signature widget as an empty box: the new signature would not show.
// Signing ends that request in its own revision (the earlier revisions, and with them the
// earlier signatures, stay as they are), once every widget carries an appearance that shows
// its value: a filled text field, combo box or list box whose widget has none, or one that
// draws no text (LibreOffice's "/Tx BMC EMC"), gets one drawn from its value
// (FieldAppearance.h).
// Widgets with an appearance are then drawn as the document stores them. A widget whose
// appearance for its state is no stream (hyperref writes /AP << /N << /Yes << >> >> >> for a
// check box and leaves the drawing to the flag) has that placeholder removed, so that
// viewers build it from its value, as they build a button without an appearance whether or
// not the flag is set. Signature widgets are never touched. A flag that is not true is left
// alone.
void StopRebuildingAppearances(PoDoFo::PdfAcroForm& form);

}  // namespace Velloran::Sign::Pdf
