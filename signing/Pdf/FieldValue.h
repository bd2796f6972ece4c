#pragma once
#include <podofo/podofo.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "signing/Pdf/FormFields.h"

namespace Velloran::Sign::Pdf {

// Bit 13 of /Ff: the text field holds several lines.
inline constexpr PoDoFo::pdf_int64 MultilineFieldFlag = 1 << 12;

// The field flags (/Ff) that apply to a widget, inherited; 0 when none are set.
PoDoFo::pdf_int64 FieldFlagsOf(const PoDoFo::PdfObject& widget);

// The UTF-8 of a literal or hexadecimal string (LibreOffice writes its values in hex);
// none for anything else.
std::optional<std::string> TextOf(const PoDoFo::PdfObject* value);

// The text a viewer shows in a widget from its field's value, composed (NFC): a text
// field's /V, a combo box's /V or the display text /Opt pairs with it. None for other
// fields, password fields, list boxes and values that are empty or blank.
std::optional<std::string> ShownText(const FormNode& widget);

// What a list box shows: its options' display texts (composed), which of them are chosen
// (/I, else those whose export value /V names) and the first one in view (/TI).
struct ListBoxContent {
    std::vector<std::string> Options;
    std::vector<bool> Selected;
    std::size_t TopIndex = 0;
};

// None for other fields and for a list box without options.
std::optional<ListBoxContent> ListBoxOptions(const FormNode& widget);

// Whether the widget's normal appearance (for its state) is a stream that may show text:
// it has a text-show operator, or paints a form or an image that might. An unreadable
// stream counts as showing text, so that it is left as it is.
bool ShowsOwnText(const PoDoFo::PdfObject& widget);

}  // namespace Velloran::Sign::Pdf
