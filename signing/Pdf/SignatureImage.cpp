/*
 * Turns an image file on disk into packed 8-bit RGB samples and an optional alpha plane, with
 * ImageMagick doing the decoding. The file is checked for size, read whole into memory and matched
 * by its leading bytes against a short list of formats before ImageMagick is started or given any
 * data. The matched name then picks the coder. The decoded image is shrunk if needed, converted to
 * sRGB and exported as interleaved RGBA, which is finally split into the two planes. Failed checks
 * and exceptions alike end as an empty result.
 */
#include "signing/Pdf/SignatureImage.h"

#include <Magick++.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common/Text.h"

namespace Velloran::Sign::Pdf {
namespace {

// Larger than any signature box needs at print resolution.
constexpr unsigned MaxSide = 2000;
constexpr std::uintmax_t MaxFileBytes = 64ull * 1024 * 1024;

// ImageMagick's coder for the content, or empty when it is not an allowed raster format.
std::string SniffFormat(const std::string& bytes) {
    // Lengths are passed explicitly because some signatures contain a NUL byte, where a C string
    // comparison would stop early.
    auto starts = [&](const char* magic, std::size_t length, std::size_t at = 0) {
        return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return "PNG";
    if (starts("\xFF\xD8\xFF", 3))
        return "JPEG";
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return "GIF";
    // RIFF is a general container, so the form type at offset 8, after the four size bytes, must
    // match as well.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return "WEBP";
    if (starts("BM", 2) && bytes.size() > 26)
        return "BMP";
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return "TIFF";
    return {};
}

void InitMagick() {
    // Concurrent first calls wait here until one of them has finished the initialisation.
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

}  // namespace

std::optional<DecodedImage> TryLoadImage(const std::string& path) {
    try {
        if (Text::IsBlank(path)) {
            return std::nullopt;
        }
        // The error_code overloads report failure without throwing; a failed file_size also
        // returns the largest uintmax_t, which is over the limit.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec) ||
            std::filesystem::file_size(path, ec) > MaxFileBytes || ec) {
            return std::nullopt;
        }
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string format = SniffFormat(bytes);
        if (format.empty()) {
            return std::nullopt;
        }
        InitMagick();
        Magick::Blob blob(bytes.data(), bytes.size());
        Magick::Image image;
        image.quiet(true);     // warnings (odd chunks, profiles) are not failures
        image.magick(format);  // never let the content pick another coder
        image.read(blob);
        if (image.columns() == 0 || image.rows() == 0) {
            return std::nullopt;
        }
        // The resize keeps proportions: 4000 x 1000 becomes 2000 x 500.
        if (image.columns() > MaxSide || image.rows() > MaxSide) {
            Magick::Geometry fit(MaxSide, MaxSide);
            image.resize(fit);
        }
        image.colorSpace(Magick::sRGBColorspace);
        DecodedImage decoded;
        decoded.Width = static_cast<unsigned>(image.columns());
        decoded.Height = static_cast<unsigned>(image.rows());
        const std::size_t pixels = static_cast<std::size_t>(decoded.Width) * decoded.Height;
        std::vector<uint8_t> rgba(pixels * 4);
        image.write(0, 0, decoded.Width, decoded.Height, "RGBA", Magick::CharPixel, rgba.data());
        decoded.Rgb.resize(pixels * 3);
        bool opaque = true;
        std::vector<uint8_t> alpha(pixels);
        // Pixel 2, for example, is read from rgba[8..11] and written to Rgb[6..8] and alpha[2].
        // One value below 255 is enough to keep the whole alpha plane.
        for (std::size_t i = 0; i < pixels; ++i) {
            decoded.Rgb[i * 3] = rgba[i * 4];
            decoded.Rgb[i * 3 + 1] = rgba[i * 4 + 1];
            decoded.Rgb[i * 3 + 2] = rgba[i * 4 + 2];
            alpha[i] = rgba[i * 4 + 3];
            opaque = opaque && alpha[i] == 255;
        }
        if (!opaque) {
            decoded.Alpha = std::move(alpha);
        }
        return decoded;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace Velloran::Sign::Pdf
