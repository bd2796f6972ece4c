#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Velloran::Sign::Pdf {

// Decoded 8-bit RGB pixels, with an alpha plane when the image has transparency.
struct DecodedImage {
    unsigned Width = 0;
    unsigned Height = 0;
    std::vector<uint8_t> Rgb;
    std::vector<uint8_t> Alpha;  // empty when fully opaque
};

// Decodes a raster image (PNG, JPEG, GIF, WEBP, BMP, TIFF), recognised by its content.
// None for a blank path, a missing file, or anything else; never throws. Formats that
// ImageMagick would hand to an interpreter (SVG, PostScript, PDF, MVG, text) are refused,
// because the file may come from a web page. Very large images are scaled down.
std::optional<DecodedImage> TryLoadImage(const std::string& path);

}  // namespace Velloran::Sign::Pdf
