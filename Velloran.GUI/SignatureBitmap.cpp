/*
 * Converts the image decoded by the signing library into a QImage of the same size, pixel by
 * pixel, or gives none when there is nothing to show.
 */
#include "Velloran.GUI/SignatureBitmap.h"

#include "signing/Pdf/SignatureImage.h"

namespace Velloran::Gui {

std::optional<QImage> SignatureBitmap::Load(const std::string& path) {
    const std::optional<Sign::Pdf::DecodedImage> decoded = Sign::Pdf::TryLoadImage(path);
    if (!decoded || decoded->Width == 0 || decoded->Height == 0) {
        return std::nullopt;
    }
    const bool alpha = !decoded->Alpha.empty();
    QImage image(static_cast<int>(decoded->Width), static_cast<int>(decoded->Height),
                 alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        return std::nullopt;
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Both planes are read row by row without padding: at width 100, x 5 and y 2 give i
            // 205, so the colour starts at byte 615 and alpha is byte 205.
            const std::size_t i = static_cast<std::size_t>(y) * decoded->Width + x;
            const uint8_t* rgb = &decoded->Rgb[i * 3];
            row[x] = qRgba(rgb[0], rgb[1], rgb[2], alpha ? decoded->Alpha[i] : 255);
        }
    }
    return image;
}

}  // namespace Velloran::Gui
