#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace Velloran::Gui::Testing {

// Writes a small uncompressed PDF with one page per content stream, each page A4
// (595 x 842 points) unless given otherwise; pageEntries go into every page dictionary
// ("/CropBox [...] /Rotate 90").
void WritePdf(const std::filesystem::path& path, const std::vector<std::string>& pageContents,
              double widthPoints = 595, double heightPoints = 842,
              const std::string& pageEntries = {});

// A4 page painting a black square from (100, 100) to (300, 300) points; the rest of the page
// is left unpainted (transparent).
std::string BlackSquarePage();

// Letter-size page (612 x 792 points) with a black 50-point square whose lower left corner
// is at (150, 150) and a red one at (400, 600), for page boxes and rotation.
std::string TwoSquaresPage();

}  // namespace Velloran::Gui::Testing
