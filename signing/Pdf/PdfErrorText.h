#pragma once
#include <string>

namespace PoDoFo {
class PdfError;
}

namespace Velloran::Sign::Pdf {

// One line for a PoDoFo failure: its code's name and text and the detail given where it
// was raised.
std::string DescribePdfError(const PoDoFo::PdfError& error);

}  // namespace Velloran::Sign::Pdf
