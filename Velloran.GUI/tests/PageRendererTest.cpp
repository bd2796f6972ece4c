// Rendering PDF pages at 300 dpi for the page views.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <QImage>
#include <cmath>

#include "Velloran.GUI/MagickSetup.h"
#include "Velloran.GUI/Utilities.h"
#include "Velloran.GUI/tests/TestPdf.h"
#include "tests/support/TestSupport.h"

using Velloran::Gui::Utilities;
using namespace Velloran::Gui::Testing;

// Built twice: beside the program's own ImageMagick delegates, and without them.
#ifndef VELLORAN_SYSTEM_DELEGATES
#define PageRendererSuite PageRendererTest
#else
#define PageRendererSuite PageRendererSystemDelegateTest
#endif

namespace {

int PointsToPixels(double points) {
    return static_cast<int>(std::lround(points * 300 / 72));
}

}  // namespace

TEST(PageRendererSuite, RendersTheRequestedPageAt300DpiOnWhite) {
    Velloran::Testing::TempDir dir("render");
    const auto pdf = dir / "a4.pdf";
    WritePdf(pdf, {BlackSquarePage()}, 595.276, 841.89);

    const QImage page = Utilities::RenderPdfPageToBitmap(pdf.string(), 1);

    EXPECT_NEAR(page.width(), 2480, 2);
    EXPECT_NEAR(page.height(), 3508, 2);
    EXPECT_FALSE(page.hasAlphaChannel());
    // Nothing is painted in the corners: transparent there, so white, never black.
    for (const QPoint corner : {QPoint(5, 5), QPoint(page.width() - 5, page.height() - 5)}) {
        EXPECT_EQ(page.pixel(corner), qRgb(255, 255, 255)) << corner.x() << "," << corner.y();
    }
    // The square from (100, 100) to (300, 300) points, origin bottom-left in the PDF.
    const int x = PointsToPixels(200);
    const int y = page.height() - PointsToPixels(200);
    EXPECT_EQ(page.pixel(x, y), qRgb(0, 0, 0));
    // Its edges sit where the geometry says (pixels of the page at 300 dpi).
    EXPECT_EQ(page.pixel(PointsToPixels(100) + 3, y), qRgb(0, 0, 0));
    EXPECT_EQ(page.pixel(PointsToPixels(100) - 3, y), qRgb(255, 255, 255));
}

TEST(PageRendererSuite, OnlyTheRequestedPageIsRendered) {
    Velloran::Testing::TempDir dir("render");
    const auto pdf = dir / "two.pdf";
    // Page 1 empty, page 2 black all over, and a smaller page size for page 2's check.
    WritePdf(pdf, {"", "0 0 0 rg 0 0 595 842 re f"});

    const QImage first = Utilities::RenderPdfPageToBitmap(pdf.string(), 1);
    const QImage second = Utilities::RenderPdfPageToBitmap(pdf.string(), 2);
    EXPECT_EQ(first.pixel(first.width() / 2, first.height() / 2), qRgb(255, 255, 255));
    EXPECT_EQ(second.pixel(second.width() / 2, second.height() / 2), qRgb(0, 0, 0));
}

TEST(PageRendererSuite, PageOutsideTheDocumentFailsWithTheImageLibrarysError) {
    Velloran::Testing::TempDir dir("render");
    const auto pdf = dir / "one.pdf";
    WritePdf(pdf, {BlackSquarePage()});
    EXPECT_THROW(Utilities::RenderPdfPageToBitmap(pdf.string(), 2), Magick::Exception);
    EXPECT_THROW(Utilities::RenderPdfPageToBitmap(pdf.string(), 0), std::out_of_range);
}

TEST(PageRendererSuite, NotAPdfFailsWithTheImageLibrarysError) {
    Velloran::Testing::TempDir dir("render");
    const auto text = dir / "text.pdf";
    Velloran::Testing::WriteFile(text, "just some text\n");
    EXPECT_THROW(Utilities::RenderPdfPageToBitmap(text.string(), 1), Magick::Exception);
}

TEST(PageRendererSuite, PathIsNeverReadAsAnImageMagickSpecification) {
    // "label:" would make ImageMagick draw the text instead of reading a file.
    Velloran::Testing::TempDir dir("render");
    EXPECT_THROW(Utilities::RenderPdfPageToBitmap("label:Hello", 1), std::runtime_error);
    const auto pdf = dir / "page[1].pdf";
    WritePdf(pdf, {BlackSquarePage()});
    EXPECT_NEAR(Utilities::RenderPdfPageToBitmap(pdf.string(), 1).width(), 2479, 2);
}

TEST(PageRendererSuite, RunsWithTheDelegatesItClaims) {
#ifndef VELLORAN_SYSTEM_DELEGATES
    EXPECT_FALSE(Velloran::Gui::MagickSetup::DelegatesFolder().empty());
#else
    EXPECT_TRUE(Velloran::Gui::MagickSetup::DelegatesFolder().empty());
#endif
}

TEST(PageRendererSuite, CmykPagesComeOutInRgb) {
    // ImageMagick asks Ghostscript for CMYK when the file speaks of /DeviceCMYK.
    Velloran::Testing::TempDir dir("render");
    const auto pdf = dir / "cmyk.pdf";
    WritePdf(pdf, {"/DeviceCMYK cs 1 0 0 0 sc 100 100 200 200 re f"});
    const QImage page = Utilities::RenderPdfPageToBitmap(pdf.string(), 1);
    const QColor square = page.pixelColor(PointsToPixels(200), page.height() - PointsToPixels(200));
    EXPECT_LT(square.red(), 80) << "cyan has little red";
    EXPECT_GT(square.green(), 120);
    EXPECT_GT(square.blue(), 180);
    EXPECT_EQ(page.pixel(5, 5), qRgb(255, 255, 255));
}

namespace {

// Centre of the dark pixels of one colour (black: r < 80; red: r > 180, g < 80).
QPointF CentreOf(const QImage& page, bool red) {
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < page.height(); y += 2) {
        const QRgb* row = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        for (int x = 0; x < page.width(); x += 2) {
            const QRgb p = row[x];
            const bool match = red ? (qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80)
                                   : (qRed(p) < 80 && qGreen(p) < 80 && qBlue(p) < 80);
            if (match) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    return n > 0 ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

}  // namespace

// The page is shown as a PDF viewer shows it: the crop box only, turned by /Rotate. The
// rectangle the user draws is measured in these pixels.
TEST(PageRendererSuite, RendersTheCropBoxTurnedAsAViewerShowsIt) {
    struct Case {
        const char* Name;
        std::string Entries;
        QSizeF SizePoints;    // of the page as shown
        QPointF BlackPoints;  // centre of the black square, points from the top-left
        QPointF RedPoints;
    };
    // Squares centred at (175, 175) and (425, 625) in user space (origin bottom-left).
    const Case cases[] = {
        {"media box only", "", {612, 792}, {175, 792 - 175}, {425, 792 - 625}},
        {"crop box", "/CropBox [100 100 512 692]", {412, 592}, {75, 692 - 175}, {325, 692 - 625}},
        {"rotate 90", "/Rotate 90", {792, 612}, {175, 175}, {625, 425}},
        {"rotate 180", "/Rotate 180", {612, 792}, {612 - 175, 175}, {612 - 425, 625}},
        {"rotate 270", "/Rotate 270", {792, 612}, {792 - 175, 612 - 175}, {792 - 625, 612 - 425}},
        {"crop box and rotate 90",
         "/CropBox [100 100 512 692] /Rotate 90",
         {592, 412},
         {175 - 100, 175 - 100},
         {625 - 100, 425 - 100}},
    };
    Velloran::Testing::TempDir dir("render");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto pdf = dir / "boxes.pdf";
        WritePdf(pdf, {TwoSquaresPage()}, 612, 792, c.Entries);
        const QImage page = Utilities::RenderPdfPageToBitmap(pdf.string(), 1);
        EXPECT_NEAR(page.width(), PointsToPixels(c.SizePoints.width()), 2);
        EXPECT_NEAR(page.height(), PointsToPixels(c.SizePoints.height()), 2);
        const QPointF black = CentreOf(page, false);
        const QPointF red = CentreOf(page, true);
        EXPECT_NEAR(black.x(), PointsToPixels(c.BlackPoints.x()), 6);
        EXPECT_NEAR(black.y(), PointsToPixels(c.BlackPoints.y()), 6);
        EXPECT_NEAR(red.x(), PointsToPixels(c.RedPoints.x()), 6);
        EXPECT_NEAR(red.y(), PointsToPixels(c.RedPoints.y()), 6);
    }
}
