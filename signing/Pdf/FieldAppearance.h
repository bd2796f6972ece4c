#pragma once
#include <podofo/podofo.h>

namespace Velloran::Sign::Pdf {

// Gives every widget of a filled text field or combo box, and of a list box, that shows no
// text of its own (no normal appearance stream, or one that draws no text: LibreOffice
// writes "/Tx BMC EMC" and leaves the drawing to /NeedAppearances) a new appearance drawn
// from the field's value, as viewers draw it: /DA's font, size (0 fits the box) and colour,
// /Q's alignment, /MK's background and border, one line centred in the height or, for a
// multi-line field, lines wrapped from the top, clipped to the box; a list box's options
// from /TI down, the chosen ones white on black. Text that the /DA font cannot encode is
// drawn with an embedded font that covers it. Comb fields are drawn as one plain line.
// Password fields, buttons and signatures are left as they are; so is every object the
// document already has: the widget gets a new /AP and the new stream is a new object.
void DrawMissingFieldAppearances(PoDoFo::PdfDocument& document, PoDoFo::PdfObject& acroForm);

}  // namespace Velloran::Sign::Pdf
