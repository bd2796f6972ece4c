#pragma once
#include <memory>
#include <optional>
#include <string>

#include "signing/Pdf/SignatureImage.h"

namespace PoDoFo {
class PdfArray;
class PdfDocument;
class PdfFont;
class PdfXObject;
}  // namespace PoDoFo

namespace Velloran::Sign::Pdf {

constexpr double SignatureFontSize = 10.0;

// The font for the box: an embedded Identity-H subset of the installed font matching
// "Arial" that covers text (Liberation Sans on Debian), else any covering TrueType font,
// else PoDoFo's default (Helvetica). Sets the size to 10 pt when it found a font; never
// throws.
PoDoFo::PdfFont* SetUnicodeFont(PoDoFo::PdfDocument& document, const std::string& text);

// The /Matrix that turns a width x height drawing counter-clockwise by rotation degrees
// (0, 90, 180, 270), keeping it in the positive quadrant (the viewer then fits it to the
// widget's rectangle).
PoDoFo::PdfArray RotationMatrix(int rotation, double width, double height);

// Draws the normal appearance of a box of width x height points as the viewer sees it:
// without an image the text alone, wrapped and starting at the top left; with one, the
// text centred on top and right under it the image, centred across and scaled to fit the
// rest with its proportions. rotation (0, 90, 180, 270) turns the drawing
// counter-clockwise in the page's space, so that it reads upright on a page shown turned.
// The XObject's PDF object belongs to the document; the wrapper to the caller.
std::unique_ptr<PoDoFo::PdfXObject> BuildSignatureAppearance(
    PoDoFo::PdfDocument& document, double width, double height, const std::string& text,
    const std::optional<DecodedImage>& image, int rotation = 0);

}  // namespace Velloran::Sign::Pdf
