#include <gtest/gtest.h>

#include "signing/Pdf/FontLocator.h"
#include "signing/Pdf/SignatureGeometry.h"
#include "signing/Pdf/SignatureImage.h"
#include "signing/Pdf/TextLayout.h"
#include "signing/Security/SecretString.h"
#include "signing/tests/fixtures/TestImage.h"
#include "tests/support/TestSupport.h"

using namespace Velloran::Sign;

namespace {

double CharCount(std::string_view s) {
    return static_cast<double>(Pdf::DecodeUtf8(s).size());
}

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
    Pdf::RectF rect = Pdf::ComputeSignatureRect(0, 0, 842, request);
    EXPECT_FLOAT_EQ(rect.Left, 24);
    EXPECT_FLOAT_EQ(rect.Bottom, 782);
    EXPECT_FLOAT_EQ(rect.Width, 36);
    EXPECT_FLOAT_EQ(rect.Height, 12);
    rect = Pdf::ComputeSignatureRect(10, 20, 842, request);
    EXPECT_FLOAT_EQ(rect.Left, 34);
    EXPECT_FLOAT_EQ(rect.Bottom, 802);
}

TEST(FontLocatorTest, FindsAnArialMetricFontThatCoversVietnamese) {
    auto file = Pdf::FindFontFile("Arial", "Nguyễn Văn Ấn — ký số");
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
    Velloran::Testing::WriteFile(dir / "evil.png",
                                 "<svg xmlns='http://www.w3.org/2000/svg'><image href='x'/></svg>");
    Velloran::Testing::WriteFile(dir / "text.png", "just text");

    auto loaded = Pdf::TryLoadImage(png.string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Width, 40u);
    EXPECT_EQ(loaded->Height, 20u);
    EXPECT_EQ(loaded->Alpha.size(), 800u) << "transparency kept as a mask";
    for (const auto& path : {jpg, gif, bmp, dir / "jpeg-named.png"}) {
        SCOPED_TRACE(path.string());
        auto image = Pdf::TryLoadImage(path.string());
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->Alpha.empty());
        EXPECT_EQ(image->Rgb.size(), 40u * 20u * 3u);
    }
    for (const std::string& path :
         {(dir / "evil.png").string(), (dir / "text.png").string(), (dir / "none.png").string(),
          std::string("   "), std::string()}) {
        EXPECT_FALSE(Pdf::TryLoadImage(path)) << path;
    }
}

TEST(SecretStringTest, MovesAndClears) {
    Security::SecretString pin("1234");
    EXPECT_STREQ(pin.CStr(), "1234");
    Security::SecretString moved = std::move(pin);
    EXPECT_TRUE(pin.Empty());
    EXPECT_EQ(moved.View(), "1234");
    moved.Clear();
    EXPECT_TRUE(moved.Empty());
    EXPECT_STREQ(moved.CStr(), "");
}

}  // namespace
