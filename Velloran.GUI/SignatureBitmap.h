#pragma once
#include <QImage>
#include <optional>
#include <string>

namespace Velloran::Gui {

// The signature image as the signer will place it: decoded through the signing library's
// own decoder (its allow-list of raster formats, its size limit), so the preview never shows
// a picture the signed PDF will not carry, nor refuses one it will.
class SignatureBitmap {
public:
    // None when the signer would sign without an image (a format it refuses, a broken file).
    static std::optional<QImage> Load(const std::string& path);
};

}  // namespace Velloran::Gui
