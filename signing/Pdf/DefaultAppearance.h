#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Velloran::Sign::Pdf {

// What a field's /DA asks its text to be drawn with.
struct DefaultAppearance {
    std::string FontName;        // its key in the /DR font resources; empty when none is set
    double FontSize = 0;         // 0: as large as the box allows
    std::vector<double> Colour;  // 1 (gray), 3 (RGB) or 4 (CMYK) components; empty: black
};

// Reads the Tf, g, rg and k operators of a /DA string (the last of each counts); anything
// else in it is ignored, and text that does not parse gives the defaults.
DefaultAppearance ParseDefaultAppearance(std::string_view da);

}  // namespace Velloran::Sign::Pdf
