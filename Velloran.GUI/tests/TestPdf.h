#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace Velloran::Gui::Testing {

// Writes a small uncompressed PDF with one page per content stream, each page A4
// (595 x 842 points) unless given otherwise.
void WritePdf(const std::filesystem::path& path, const std::vector<std::string>& pageContents,
              double widthPoints = 595, double heightPoints = 842);

// A4 page painting a black square from (100, 100) to (300, 300) points; the rest of the page
// is left unpainted (transparent).
std::string BlackSquarePage();

}  // namespace Velloran::Gui::Testing
