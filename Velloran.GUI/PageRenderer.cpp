#include <Magick++.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Velloran.GUI/MagickSetup.h"
#include "Velloran.GUI/Utilities.h"

namespace Velloran::Gui {
namespace {

// The file is handed over as a blob of known type, so ImageMagick never interprets the
// path itself (a "format:" prefix or "[n]" suffix in a name would otherwise change what
// it reads).
Magick::Blob ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("Cannot open '" + path + "' for reading");
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw std::runtime_error("Cannot read '" + path + "'");
    }
    return Magick::Blob(bytes.data(), bytes.size());
}

}  // namespace

QImage Utilities::RenderPdfPageToBitmap(const std::string& pdfPath, int page) {
    if (page < 1) {
        throw std::out_of_range("Page numbers start at 1");
    }
    MagickSetup::EnsureInitialized();

    Magick::Image pageImage;
    pageImage.density(Magick::Geometry(300, 300));
    pageImage.antiAlias(true);
    // The area a PDF viewer shows, and the one the signer measures the rectangle from:
    // the crop box (Ghostscript's -dUseCropBox), turned by /Rotate as Ghostscript does.
    pageImage.defineValue("pdf", "use-cropbox", "true");
    // The blob's name says its type and selects frame page - 1, one frame only, so only that
    // page is rasterised. (Setting the frame through subImage/subRange picks it a second
    // time from the single page Ghostscript returns, and any page but the first comes
    // back as a 1 x 1 image.)
    pageImage.fileName("PDF:page[" + std::to_string(page - 1) + "]");
    pageImage.read(ReadWholeFile(pdfPath));

    // A page that speaks of CMYK comes from Ghostscript as CMYK; the bitmap wants RGB.
    if (pageImage.colorSpace() == Magick::CMYKColorspace) {
        pageImage.colorSpace(Magick::sRGBColorspace);
    }

    const size_t width = pageImage.columns();
    const size_t height = pageImage.rows();
    QImage bitmap(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (bitmap.isNull()) {
        throw std::bad_alloc();
    }
    // Format_RGB32 is 0xFFRRGGBB in native order: B, G, R, A bytes on little-endian. Its
    // rows are 4-byte aligned, so width * 4 bytes apart: one copy fills the whole bitmap.
    // A straight copy gives the toolkit its own bitmap, as a PNG round trip would, without
    // encoding and decoding 35 MB per page.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pixel map assumes little-endian");
    if (pageImage.matte()) {
        // Transparent areas become white: the page goes Over an opaque white canvas.
        Magick::Image canvas(Magick::Geometry(width, height), Magick::Color("white"));
        canvas.composite(pageImage, 0, 0, Magick::OverCompositeOp);
        pageImage = Magick::Image();  // released before the copy
        canvas.write(0, 0, width, height, "BGRA", Magick::CharPixel, bitmap.bits());
    } else {
        // Already opaque (our delegate has Ghostscript paint onto its white page): Over
        // white would change nothing, so the canvas is skipped.
        pageImage.write(0, 0, width, height, "BGRA", Magick::CharPixel, bitmap.bits());
    }
    return bitmap;
}

}  // namespace Velloran::Gui
