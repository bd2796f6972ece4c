/*
 * Tests the parts that lay out a visible signature: wrapping its text, placing its box on the
 * page, finding a font and decoding an image, plus the string type that holds secrets. The groups
 * are independent and share no state. Text is measured with CharCount instead of a real font, so
 * expected lines can be worked out by hand. The image test writes its own files, while the font
 * test depends on the fonts installed on the machine.
 */
#include <gtest/gtest.h>

#include "common/Utf8.h"
#include "signing/Pdf/FontLocator.h"
#include "signing/Pdf/SignatureGeometry.h"
#include "signing/Pdf/SignatureImage.h"
#include "signing/Pdf/TextLayout.h"
#include "signing/Security/SecretString.h"
#include "signing/tests/fixtures/TestImage.h"
#include "tests/support/TestSupport.h"

using namespace Velloran::Sign;

namespace {

// Gives each decoded character a width of 1, so the widths in the cases are numbers of characters,
// not bytes. Decode moves pos forward, which ends the loop.
double CharCount(std::string_view s) {
    double count = 0;
    for (std::size_t pos = 0; pos < s.size(); ++count) {
        Velloran::Utf8::Decode(s, pos);
    }
    return count;
}

// At width 8, "Nguyễn Văn" would need 10, so the line breaks after the first word. A word longer
// than the line is cut into pieces: ten letters at width 4 give 4, 4 and 2. Runs of spaces shrink
// to one, and empty text gives no lines.
TEST(TextLayoutTest, WrapsWordsKeepsBreaksAndSplitsLongWords) {
    struct Case {
        const char* Text;
        double Width;
        std::vector<std::string> Lines;
    };
    const std::vector<Case> cases = {
        {"Nguyễn Văn A", 20, {"Nguyễn Văn A"}},       {"Nguyễn Văn A", 8, {"Nguyễn", "Văn A"}},
        {"one\ntwo three", 20, {"one", "two three"}}, {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"  spaced   out  ", 20, {"spaced out"}},     {"", 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Pdf::WrapText(c.Text, c.Width, CharCount), c.Lines);
    }
}

TEST(SignatureGeometryTest, ConvertsTopLeftPixelsToPoints) {
    Models::SignParams request;
    request.X = 100;
    request.Y = 200;
    request.Width = 150;
    request.Height = 50;
    // A pixel is 0.24 points, so the box is 36 by 12 and starts 24 from the left. The request
    // counts from the top but PDF from the bottom: 842 - 48 - 12 = 782.
    Pdf::RectF rect = Pdf::PlaceSignature({0, 0, 595, 842, 0}, request).Rect;
    EXPECT_FLOAT_EQ(rect.Left, 24);
    EXPECT_FLOAT_EQ(rect.Bottom, 782);
    EXPECT_FLOAT_EQ(rect.Width, 36);
    EXPECT_FLOAT_EQ(rect.Height, 12);
    // A page box that does not start at zero shifts the result by its origin: 24 + 10 = 34 and 782
    // + 20 = 802.
    rect = Pdf::PlaceSignature({10, 20, 595, 842, 0}, request).Rect;
    EXPECT_FLOAT_EQ(rect.Left, 34);
    EXPECT_FLOAT_EQ(rect.Bottom, 802);
}

// The displayed page is the crop box turned clockwise by /Rotate; the box drawn on it maps
// back to the page's own space, and the drawing is turned the other way.
TEST(SignatureGeometryTest, MapsTheDisplayedBoxOfATurnedPageToItsUserSpace) {
    struct Case {
        // Angles are reduced to one turn, so -90 acts as 270 and 450 as 90. 45 is no quarter turn
        // and is treated as 0.
        int Rotate;
        std::vector<float> Expected;  // left, bottom, width, height
        // At 90 the distance from the displayed top, 48, becomes the distance from the left edge,
        // and the box's sides swap to 12 by 36.
        int Rotation;
    };
    // Crop box 100 100 512 692: 412 x 592 points; the box 24, 48 from the displayed top
    // left, 36 x 12 points.
    const std::vector<Case> cases = {
        {0, {124, 100 + 592 - 48 - 12, 36, 12}, 0},
        {90, {100 + 48, 100 + 24, 12, 36}, 90},
        {180, {100 + 412 - 24 - 36, 100 + 48, 36, 12}, 180},
        {270, {100 + 412 - 48 - 12, 100 + 592 - 24 - 36, 12, 36}, 270},
        {-90, {100 + 412 - 48 - 12, 100 + 592 - 24 - 36, 12, 36}, 270},
        {450, {100 + 48, 100 + 24, 12, 36}, 90},
        {45, {124, 100 + 592 - 48 - 12, 36, 12}, 0},
    };
    Models::SignParams request;
    request.X = 100;
    request.Y = 200;
    request.Width = 150;
    request.Height = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Rotate);
        Pdf::SignaturePlacement placement =
            Pdf::PlaceSignature({100, 100, 412, 592, c.Rotate}, request);
        EXPECT_FLOAT_EQ(placement.Rect.Left, c.Expected[0]);
        EXPECT_FLOAT_EQ(placement.Rect.Bottom, c.Expected[1]);
        EXPECT_FLOAT_EQ(placement.Rect.Width, c.Expected[2]);
        EXPECT_FLOAT_EQ(placement.Rect.Height, c.Expected[3]);
        EXPECT_EQ(placement.Rotation, c.Rotation);
        // These remain the size as displayed, even where the rectangle's sides are swapped,
        // because the drawing is made upright and then turned.
        EXPECT_FLOAT_EQ(placement.Width, 36);
        EXPECT_FLOAT_EQ(placement.Height, 12);
    }
}

TEST(FontLocatorTest, FindsAnArialMetricFontThatCoversVietnamese) {
    auto file = Pdf::FindFontFile("Arial", "Nguyễn Văn Ấn — ký số");
    // Fatal, since the result is dereferenced on the next line.
    ASSERT_TRUE(file) << "install fonts-liberation2";
    EXPECT_NE(file->find(".ttf"), std::string::npos) << *file;
    EXPECT_FALSE(Pdf::FindFontFile("Arial", "\xF0\x9F\x82\xA0\xF3\xA0\x80\x80"))
        << "no font covers a private-use plane character";
}

TEST(SignatureImageTest, DecodesRasterFormatsAndRefusesTheRest) {
    Velloran::Testing::TempDir dir("img");
    auto make = [&](const std::string& format, const std::string& colour, double alpha,
                    const std::string& name) {
        auto path = dir / name;
        Velloran::Sign::Testing::WriteSolidImage(path, format, 40, 20, colour, alpha);
        return path;
    };
    auto png = make("PNG", "red", 0.5, "half.png");
    auto jpg = make("JPEG", "blue", 1, "blue.jpg");
    auto gif = make("GIF", "green", 1, "green.gif");
    auto bmp = make("BMP", "white", 1, "white.bmp");
    // Named .png but a JPEG inside: recognised by content.
    std::filesystem::copy_file(jpg, dir / "jpeg-named.png");
    // The name claims PNG but the content is SVG, which has to be refused rather than rendered.
    Velloran::Testing::WriteFile(dir / "evil.png",
                                 "<svg xmlns='http://www.w3.org/2000/svg'><image href='x'/></svg>");
    Velloran::Testing::WriteFile(dir / "text.png", "just text");

    auto loaded = Pdf::TryLoadImage(png.string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Width, 40u);
    EXPECT_EQ(loaded->Height, 20u);
    // One byte for each of the 40 x 20 pixels.
    EXPECT_EQ(loaded->Alpha.size(), 800u) << "transparency kept as a mask";
    for (const auto& path : {jpg, gif, bmp, dir / "jpeg-named.png"}) {
        SCOPED_TRACE(path.string());
        auto image = Pdf::TryLoadImage(path.string());
        ASSERT_TRUE(image);
        // An opaque image carries no mask at all, not one filled with full opacity.
        EXPECT_TRUE(image->Alpha.empty());
        EXPECT_EQ(image->Rgb.size(), 40u * 20u * 3u);
    }
    // Unsupported content, a missing file and a blank or empty path give an empty result, not an
    // exception.
    for (const std::string& path :
         {(dir / "evil.png").string(), (dir / "text.png").string(), (dir / "none.png").string(),
          std::string("   "), std::string()}) {
        EXPECT_FALSE(Pdf::TryLoadImage(path)) << path;
    }
}

TEST(SecretStringTest, MovesAndClears) {
    Security::SecretString pin("1234");
    EXPECT_STREQ(pin.CStr(), "1234");
    // The move has to empty the source, so that the secret does not remain in two places.
    Security::SecretString moved = std::move(pin);
    EXPECT_TRUE(pin.Empty());
    EXPECT_EQ(moved.View(), "1234");
    moved.Clear();
    EXPECT_TRUE(moved.Empty());
    // After clearing, CStr still returns a valid empty string; a null pointer would fail this
    // comparison.
    EXPECT_STREQ(moved.CStr(), "");
}

}  // namespace
