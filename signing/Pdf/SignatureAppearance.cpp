/*
 * Draws a signature's visible form: wrapped text from the top down, and an optional image scaled
 * into whatever height is left. BuildSignatureAppearance normalizes the text before choosing a
 * font, because the font is made for exactly the characters passed to it. The text's lower edge
 * then sets the room for the image.
 */
#include "signing/Pdf/SignatureAppearance.h"

#include <podofo/podofo.h>

#include <algorithm>
#include <memory>

#include "signing/Pdf/EmbeddedFont.h"
#include "signing/Pdf/TextLayout.h"
#include "signing/Pdf/UnicodeNormalization.h"

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

PdfString ToPdfString(const std::string& utf8) {
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.c_str()));
}

std::unique_ptr<PdfImage> AddImage(PdfDocument& document, const DecodedImage& decoded) {
    auto image = std::make_unique<PdfImage>(&document);
    image->SetImageColorSpace(ePdfColorSpace_DeviceRGB);
    PdfMemoryInputStream rgb(reinterpret_cast<const char*>(decoded.Rgb.data()),
                             static_cast<pdf_long>(decoded.Rgb.size()));
    image->SetImageData(decoded.Width, decoded.Height, 8, &rgb);
    // An empty alpha plane means there is no transparency, so no mask is made. Otherwise the mask
    // is a grey image of the same pixel size.
    if (!decoded.Alpha.empty()) {
        PdfImage mask(&document);
        mask.SetImageColorSpace(ePdfColorSpace_DeviceGray);
        PdfMemoryInputStream alpha(reinterpret_cast<const char*>(decoded.Alpha.data()),
                                   static_cast<pdf_long>(decoded.Alpha.size()));
        mask.SetImageData(decoded.Width, decoded.Height, 8, &alpha);
        image->SetImageSoftmask(&mask);
    }
    return image;
}

}  // namespace

// A matrix {a, b, c, d, e, f} takes (x, y) to (ax + cy + e, bx + dy + f). The last two values move
// the turned box back so that it starts at the origin: at 90 degrees a 200 by 50 box has (0, 0) go
// to (50, 0) and (200, 50) to (0, 200), filling 50 by 200. Rotations other than 90, 180 and 270
// give the identity.
PdfArray RotationMatrix(int rotation, double width, double height) {
    std::vector<double> m = {1, 0, 0, 1, 0, 0};
    switch (rotation) {
        case 90:
            m = {0, 1, -1, 0, height, 0};
            break;
        case 180:
            m = {-1, 0, 0, -1, width, height};
            break;
        case 270:
            m = {0, -1, 1, 0, 0, width};
            break;
        default:
            break;
    }
    PdfArray array;
    for (double value : m) {
        array.push_back(PdfObject(value));
    }
    return array;
}

// Returns null when neither font can be made; the caller then draws no text and leaves the whole
// box to the image.
PdfFont* SetUnicodeFont(PdfDocument& document, const std::string& text) {
    PdfFont* font = CreateEmbeddedFont(document, "Arial", text);
    if (font == nullptr) {
        try {
            font = document.CreateFont("Helvetica");  // the library's default font
        } catch (...) {
            return nullptr;
        }
    }
    if (font != nullptr) {
        font->SetFontSize(static_cast<float>(SignatureFontSize));
    }
    return font;
}

std::unique_ptr<PdfXObject> BuildSignatureAppearance(PdfDocument& document, double width,
                                                     double height, const std::string& given,
                                                     const std::optional<DecodedImage>& image,
                                                     int rotation) {
    auto appearance = std::make_unique<PdfXObject>(PdfRect(0, 0, width, height), &document);
    if (rotation != 0) {
        appearance->GetObject()->GetDictionary().AddKey("Matrix",
                                                        RotationMatrix(rotation, width, height));
    }
    // Decomposed text (a mark after its letter) would be drawn glyph after glyph.
    const std::string text = ToNfc(given);
    PdfPainter painter;
    painter.SetPage(appearance.get());
    try {
        painter.SetClipRect(0, 0, width, height);
        PdfFont* font = text.empty() ? nullptr : SetUnicodeFont(document, text);
        double textBottom = height;
        if (font != nullptr) {
            painter.SetFont(font);
            painter.SetColor(0.0, 0.0, 0.0);
            const PdfFontMetrics* metrics = font->GetFontMetrics();
            auto measure = [&](std::string_view s) {
                // Widths depend on the font size, which SetUnicodeFont has already set.
                return metrics->StringWidth(ToPdfString(std::string(s)));
            };
            // Keeps the wrapping width positive even for a box of no width.
            const double available = std::max(1.0, width);
            std::vector<std::string> lines = WrapText(text, available, measure);
            double lineHeight = metrics->GetLineSpacing();
            // Metrics without usable values fall back to shares of the font size, since a line
            // height of zero would put all lines on top of each other.
            if (lineHeight <= 0) {
                lineHeight = SignatureFontSize * 1.2;
            }
            const double ascent =
                metrics->GetAscent() > 0 ? metrics->GetAscent() : SignatureFontSize * 0.8;
            // No margins: the first line touches the top, the image the last line.
            double baseline = height - ascent;
            for (const std::string& line : lines) {
                double x = 0;
                if (image) {
                    x = (width - measure(line)) / 2;  // centred above the image
                }
                painter.DrawText(x, baseline, ToPdfString(line));
                baseline -= lineHeight;
            }
            textBottom = height - lineHeight * static_cast<double>(lines.size());
        }
        if (image) {
            std::unique_ptr<PdfImage> pdfImage = AddImage(document, *image);
            const double areaWidth = width;
            const double areaHeight = std::max(0.0, textBottom);
            // The smaller ratio fits both sides and keeps the proportions. A 400 by 200 image in
            // an area of 100 by 36 gets min(0.25, 0.18) = 0.18 and is drawn 72 by 36, starting at
            // x = 14.
            const double scale = std::min(areaWidth / image->Width, areaHeight / image->Height);
            // Text that fills the box leaves no height, the scale becomes zero, and the image is
            // left out.
            if (scale > 0) {
                const double drawnWidth = image->Width * scale;
                const double drawnHeight = image->Height * scale;
                painter.DrawImage((areaWidth - drawnWidth) / 2, areaHeight - drawnHeight,
                                  pdfImage.get(), scale, scale);
            }
        }
        painter.FinishPage();
    } catch (...) {
        // The painter is finished on the failure path too, before the exception destroys it and
        // the appearance it draws on.
        painter.FinishPage();
        throw;
    }
    return appearance;
}

}  // namespace Velloran::Sign::Pdf
