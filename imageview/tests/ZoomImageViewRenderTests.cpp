// Drawing, checked pixel by pixel on a grab of a real control.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <cmath>

#include "imageview/tests/ViewTestSupport.h"
#include "tests/support/ImageCompare.h"

namespace Velloran {
namespace {

using namespace Velloran::Testing;
using V = ZoomImageView;

// Draws real ZoomImageView controls and checks what lands on screen. A test sets up a view, takes
// a grab and compares chosen pixels with exact colours, so many probe points sit just inside or
// outside an edge. CoordinateImage puts a pixel's own x and y in red and green with 0x40 in blue,
// so one probe tells which image pixel was drawn. Smooth scaling has no simple exact colour per
// pixel, so those tests measure the mean difference from a reference scaled by Qt.
const QRgb kWhite = qRgb(0xFF, 0xFF, 0xFF);
const QRgb kLightAlternate = qRgb(0xDC, 0xDC, 0xDC);
const QRgb kPixelGrid = qRgb(0x69, 0x69, 0x69);
const QRgb kBlue = qRgb(0, 0, 0xFF);
const QRgb kGreen = qRgb(0, 0xFF, 0);
const QRgb kRed = qRgb(0xFF, 0, 0);

// The top byte is forced to 0xFF so that the result compares equal to a qRgb constant, which is
// opaque.
QRgb Pixel(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000u;
}

// Pending layout and resize events are handled first, so the grab shows the settled state.
QImage Grab(V& view) {
    QApplication::processEvents();
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(ZoomImageViewRender, CheckerboardColoursAndTile) {
    struct Case {
        int cell;
        QPoint point;
        QRgb expected;
    };
    // A tile is white or alternate by the parity of x / cell + y / cell in whole numbers. Point
    // (45, 31) with cell 15 gives 3 + 2 = 5, odd, so alternate; (44, 31) gives 2 + 2 = 4, even, so
    // white.
    const Case cases[] = {
        {15, {0, 0}, kWhite},
        {15, {14, 14}, kWhite},
        {15, {15, 0}, kLightAlternate},
        {15, {0, 15}, kLightAlternate},
        {15, {15, 15}, kWhite},
        {15, {30, 0}, kWhite},
        {15, {45, 31}, kLightAlternate},
        {15, {44, 31}, kWhite},
        {1, {0, 0}, kWhite},
        {1, {1, 0}, kLightAlternate},
        {1, {1, 1}, kWhite},
    };
    for (const Case& c : cases) {
        auto view = ShownView({120, 90});
        view->SetGridCellSize(c.cell);
        EXPECT_EQ(Pixel(Grab(*view), c.point.x(), c.point.y()), c.expected)
            << c.cell << " at " << c.point.x() << "," << c.point.y();
    }
}

TEST(ZoomImageViewRender, NoCheckerboardWhenOffOrCellNotPositive) {
    for (int variant = 0; variant < 2; ++variant) {
        auto view = ShownView({120, 90});
        if (variant == 0) {
            view->SetGridCellSize(0);
        } else {
            view->SetShowGrid(false);
        }
        QImage image = Grab(*view);
        EXPECT_EQ(Pixel(image, 0, 0), Pixel(image, 15, 0)) << variant;
        EXPECT_EQ(Pixel(image, 0, 0), Pixel(image, 15, 15)) << variant;
    }
}

TEST(ZoomImageViewRender, DarkPaletteRecoloursUnlessPinned) {
    auto view = ShownView({120, 90});
    QPalette dark = view->palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    view->setPalette(dark);
    QImage image = Grab(*view);
    EXPECT_EQ(Pixel(image, 0, 0), qRgb(0x26, 0x32, 0x38));
    EXPECT_EQ(Pixel(image, 15, 0), qRgb(0x1E, 0x1E, 0x1E));

    // Setting a grid colour pins the main tiles: they stay red through the next palette change,
    // while the alternate tiles go back to their light colour.
    view->SetGridColor(QBrush(kRed));
    QPalette light = view->palette();
    light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    view->setPalette(light);
    image = Grab(*view);
    EXPECT_EQ(Pixel(image, 0, 0), kRed);
    EXPECT_EQ(Pixel(image, 15, 0), kLightAlternate);
}

TEST(ZoomImageViewRender, CheckerboardStaysPutWhileScrolling) {
    // A transparent image lets the board show through wherever it is drawn.
    auto view = ShownView({200, 150}, SolidImage(1000, 1000, Qt::transparent));
    QImage before = Grab(*view);
    // The board is fixed to the viewport, not to the image. Were it to scroll along, (14, 3) would
    // show board point (21, 14), an alternate tile, where it was white before.
    view->SetOffset({7, 11});
    QImage after = Grab(*view);
    for (QPoint p : {QPoint(0, 0), QPoint(14, 3), QPoint(16, 3), QPoint(100, 100)}) {
        EXPECT_EQ(Pixel(after, p.x(), p.y()), Pixel(before, p.x(), p.y()));
    }
}

TEST(ZoomImageViewRender, CornerBetweenTheBarsShowsTheCheckerboard) {
    auto view = ShownView({200, 150}, CoordinateImage(1000, 1000));
    ASSERT_TRUE(view->horizontalScrollBar()->isVisible());
    ASSERT_TRUE(view->verticalScrollBar()->isVisible());
    QImage image = Grab(*view);
    const int x = view->width() - 2;
    const int y = view->height() - 2;
    // The corner continues the tiles counted from the control's own origin. In a 200 x 150 view
    // the probe is (198, 148): 13 + 9 = 22, even, so white.
    const QRgb expected = ((x / 15 + y / 15) % 2) ? kLightAlternate : kWhite;
    EXPECT_EQ(Pixel(image, x, y), expected);
}

TEST(ZoomImageViewRender, ImageIsDrawnWithSharpPixelsFromItsVisiblePart) {
    auto view = ShownView({200, 200}, CoordinateImage(100, 100));
    view->SetZoom(400);
    QImage image = Grab(*view);
    struct Case {
        QPoint point;
        int imageX;
        int imageY;
    };
    for (const Case& c : {Case{{0, 0}, 0, 0}, Case{{3, 3}, 0, 0}, Case{{4, 3}, 1, 0},
                          Case{{39, 41}, 9, 10}, Case{{150, 120}, 37, 30}}) {
        EXPECT_EQ(Pixel(image, c.point.x(), c.point.y()), qRgb(c.imageX, c.imageY, 0x40))
            << c.point.x() << "," << c.point.y();
    }
    // The offset is in zoomed units, not image pixels: viewport (0, 0) shows scaled point (10, 6),
    // and dividing by 4 gives image pixel (2, 1).
    view->SetOffset({10, 6});
    image = Grab(*view);
    EXPECT_EQ(Pixel(image, 0, 0), qRgb(2, 1, 0x40));
    EXPECT_EQ(Pixel(image, 2, 2), qRgb(3, 2, 0x40));
}

TEST(ZoomImageViewRender, PixelGridAboveTheThresholdOnPixelBoundaries) {
    auto view = ShownView({200, 200}, CoordinateImage(100, 100));
    // Zoom 500 is a factor of 5, equal to the default threshold, which is not yet enough for the
    // grid. The probes sit on the first column of image pixels 1 and 2, where a line would be.
    view->SetZoom(500);
    QImage image = Grab(*view);
    EXPECT_EQ(Pixel(image, 5, 2), qRgb(1, 0, 0x40));
    EXPECT_EQ(Pixel(image, 10, 2), qRgb(2, 0, 0x40));

    view->SetZoom(600);
    view->SetOffset({8, 0});  // not a multiple of 6
    image = Grab(*view);
    // Image pixel 2 begins at 2 * 6 - 8 = 4 in the viewport; lines every 6 units from there.
    for (int x : {4, 10, 16, 100}) {
        EXPECT_EQ(Pixel(image, x, 3), kPixelGrid) << x;
    }
    EXPECT_EQ(Pixel(image, 5, 3), qRgb(2, 0, 0x40));
    EXPECT_EQ(Pixel(image, 3, 3), qRgb(1, 0, 0x40));
    // Column 7 lies between the vertical lines at 4 and 10, so a grid colour here must come from a
    // horizontal line.
    for (int y : {6, 12}) {
        EXPECT_EQ(Pixel(image, 7, y), kPixelGrid) << y;
    }
    EXPECT_EQ(Pixel(image, 7, 7), qRgb(2, 1, 0x40));
}

TEST(ZoomImageViewRender, SelectionIsClippedToTheImage) {
    auto view = ShownView({300, 300}, SolidImage(100, 100, Qt::white));
    view->SetShowGrid(false);
    view->SetSelectionColor(QBrush(kBlue));
    ASSERT_EQ(view->GetImageViewPort(), QRectF(100, 100, 100, 100));
    const QRgb background = Pixel(Grab(*view), 250, 250);

    // The image covers viewport 100 to 200 on both axes and the selection maps to 150 to 250.
    // Point 175 is in both, 225 is in the selection but beyond the image, and 140 is in the image
    // but before the selection.
    view->SetSelectionRegion({50, 50, 100, 100});
    QImage image = Grab(*view);
    EXPECT_EQ(Pixel(image, 175, 175), kBlue);
    EXPECT_EQ(Pixel(image, 225, 225), background);
    EXPECT_EQ(Pixel(image, 140, 140), kWhite);

    view->SetSelectionRegion({-20, 10, 40, 40});
    image = Grab(*view);
    EXPECT_EQ(Pixel(image, 90, 120), background);
    EXPECT_EQ(Pixel(image, 110, 120), kBlue);

    // The translucent default blends over the image.
    view->SetSelectionColor(QBrush(QColor(0, 0x80, 0xFF, 0x7F)));
    QRgb blended = Pixel(Grab(*view), 110, 125);
    // Alpha 0x7F over white leaves 255 - 127 = 128 in red and about 64 + 128 = 192 in green. The
    // margin of 2 allows for rounding in the blend.
    EXPECT_NEAR(qRed(blended), 0x80, 2);
    EXPECT_NEAR(qGreen(blended), 0xC0, 2);
    EXPECT_EQ(qBlue(blended), 0xFF);
}

TEST(ZoomImageViewRender, OverlayByMode) {
    // Image 400 x 400 at (50, 50); selection 200 x 100 at image (100, 10) = viewport (150, 60).
    struct Case {
        V::OverlayModes mode;
        QPoint green;
        QPoint notGreen;
    };
    // The scaled overlays share the selection's centre, viewport (250, 110). Cover takes the
    // larger ratio, 2, and so reaches above the selection to y = 10, but the image edge at y = 50
    // cuts it: (250, 55) is green and (250, 30) is not. None is expected to fill the selection as
    // Stretch does.
    const Case cases[] = {
        {V::OverlayModes::Fit, {250, 110}, {160, 110}},       // 100 x 100 at (200, 60)
        {V::OverlayModes::Cover, {250, 55}, {250, 30}},       // 200 x 200 at (150, 10), clipped
        {V::OverlayModes::ActualSize, {210, 70}, {160, 70}},  // 100 x 100 centred, any zoom
        {V::OverlayModes::Stretch, {160, 70}, {250, 55}},     // fills the selection
        {V::OverlayModes::None, {160, 70}, {250, 55}},
    };
    for (const Case& c : cases) {
        auto view = ShownView({500, 500}, SolidImage(400, 400, Qt::white));
        ASSERT_EQ(view->GetImageViewPort(), QRectF(50, 50, 400, 400));
        view->SetSelectionColor(QBrush(kBlue));
        view->SetOverlayBorderColor(QColor(0, 0, 0, 0));
        view->SetOverlayImage(SolidImage(100, 100, Qt::green));
        view->SetOverlayMode(c.mode);
        view->SetSelectionRegion({100, 10, 200, 100});
        QImage image = Grab(*view);
        EXPECT_EQ(Pixel(image, c.green.x(), c.green.y()), kGreen) << int(c.mode);
        EXPECT_NE(Pixel(image, c.notGreen.x(), c.notGreen.y()), kGreen) << int(c.mode);
    }
}

TEST(ZoomImageViewRender, OverlayFrameAndNoOverlayWithoutSelection) {
    auto view = ShownView({500, 500}, SolidImage(400, 400, Qt::white));
    view->SetOverlayImage(SolidImage(100, 100, Qt::green));
    view->SetOverlayBorderThickness(4);
    QImage image = Grab(*view);
    EXPECT_EQ(Pixel(image, 250, 110), kWhite);  // no selection: no overlay either

    view->SetSelectionRegion({100, 10, 200, 100});  // overlay at (200, 60, 100, 100)
    image = Grab(*view);
    EXPECT_EQ(Pixel(image, 200, 110), kRed);
    EXPECT_EQ(Pixel(image, 250, 110), kGreen);
}

TEST(ZoomImageViewRender, TrackerFollowsThePointer) {
    auto view = ShownView({300, 300}, SolidImage(300, 300, Qt::white));
    view->SetTrackerImage(SolidImage(10, 10, Qt::green));
    // With auto zoom off the tracker keeps its 10 x 10 size around the pointer, from 45 to 55,
    // although the view is at 200. With it on, it doubles to 20 x 20 and starts at 40, which turns
    // (40, 50) green.
    view->SetTrackerImageAutoZoom(false);
    view->SetZoom(200);
    SendMouse(*view, QEvent::MouseMove, {50, 50}, Qt::NoButton, Qt::NoButton);
    QImage image = Grab(*view);
    EXPECT_EQ(Pixel(image, 46, 46), kGreen);
    EXPECT_EQ(Pixel(image, 40, 50), kWhite);
    view->SetTrackerImageAutoZoom(true);
    image = Grab(*view);
    EXPECT_EQ(Pixel(image, 40, 50), kGreen);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->viewport(), &leave);
    image = Grab(*view);
    EXPECT_EQ(Pixel(image, 50, 50), kWhite);
}

TEST(ZoomImageViewRender, ZeroSizedControlDrawsNothing) {
    V view;
    view.SetImage(SolidImage(10, 10, Qt::green));
    view.resize(0, 40);
    QImage canvas(20, 20, QImage::Format_RGB32);
    canvas.fill(Qt::magenta);
    {
        // Render is called directly on a canvas that has pixels, since a grab of a control of zero
        // width would have none to check. The magenta fill must survive.
        QPainter painter(&canvas);
        view.Render(painter);
    }
    EXPECT_EQ(Pixel(canvas, 0, 0), qRgb(0xFF, 0, 0xFF));
}

// Fine black-on-white detail, as letters at 300 dpi are: one-pixel strokes and text.
QImage FineDetailPage() {
    QImage page(1200, 1600, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    // Even columns are black and odd ones white; the sharp-pixel test relies on this order
    // starting at column 0.
    for (int x = 0; x < 600; x += 2) {
        painter.fillRect(x, 0, 1, 400, Qt::black);
    }
    QFont font;
    font.setPixelSize(40);
    painter.setFont(font);
    for (int line = 0; line < 20; ++line) {
        painter.drawText(20, 480 + line * 50, QStringLiteral("Alexis Bienvenüe viết chữ ký"));
    }
    return page;
}

TEST(ZoomImageViewRender, BelowActualSizeThePageIsDrawnAsASmoothDownscale) {
    const QImage page = FineDetailPage();
    for (const int zoom : {20, 25, 50, 70}) {
        SCOPED_TRACE(zoom);
        auto view = ShownView({1400, 1800}, page);
        view->SetShowGrid(false);
        // Without centring the page starts at viewport (0, 0), so the copied area lines up with
        // the reference; a shift would raise the mean difference.
        view->SetAutoCenter(false);
        view->SetZoom(zoom);
        const QImage grab = Grab(*view);
        const int w = page.width() * zoom / 100;
        const int h = page.height() * zoom / 100;
        const QImage reference = page.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .convertToFormat(QImage::Format_RGB32);
        const double difference = MeanDifference(grab.copy(0, 0, w, h), reference);
        // Nearest-neighbour sampling turns the stripes into solid black or white and drops
        // strokes of the letters: about 40 levels off on this page.
        EXPECT_LT(difference, 4.0);
        // The stripes come out grey, not black or white.
        const QColor stripes = grab.pixelColor(w / 4, 200 * zoom / 100);
        // The probe is page point (300, 200), the middle of the striped block, whose even mix of
        // black and white averages near 128.
        EXPECT_GT(stripes.red(), 60);
        EXPECT_LT(stripes.red(), 200);
    }
}

TEST(ZoomImageViewRender, FitModeIsDrawnSmoothToo) {
    const QImage page = FineDetailPage();
    auto view = ShownView({300, 400}, page);
    view->SetShowGrid(false);
    view->SetSizeMode(V::SizeModes::Fit);
    const QImage grab = Grab(*view);
    const QRectF target = view->GetImageViewPort();
    const QImage reference =
        page.scaled(target.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(MeanDifference(grab.copy(target.toRect()), reference), 6.0);
}

TEST(ZoomImageViewRender, FromActualSizeUpPixelsStaySharpSquares) {
    const QImage page = FineDetailPage();
    for (const int zoom : {100, 300}) {
        SCOPED_TRACE(zoom);
        auto view = ShownView({600, 300}, page);
        view->SetShowGrid(false);
        view->SetAutoCenter(false);
        view->SetZoom(zoom);
        const QImage grab = Grab(*view);
        const int f = zoom / 100;
        for (int x = 0; x < 40 * f; ++x) {
            // At zoom 300 columns 0 to 2 are black and 3 to 5 white, with no blended column
            // between. Factor 3 is below the pixel grid threshold, so no lines cover them.
            const QRgb expected = (x / f) % 2 == 0 ? qRgb(0, 0, 0) : kWhite;
            ASSERT_EQ(Pixel(grab, x, 5), expected) << "column " << x;
        }
    }
}

}  // namespace
}  // namespace Velloran
