// Image placement and coordinate conversions on a real control.
#include <gtest/gtest.h>

#include "imageview/tests/ViewTestSupport.h"

namespace Velloran {
namespace {

using namespace Velloran::Testing;
using V = ZoomImageView;

TEST(ZoomImageViewGeometry, ImageViewPortInEachSizeMode) {
    struct Case {
        const char* name;
        QSize control;
        QSize image;
        V::SizeModes mode;
        bool autoCenter;
        QMargins padding;
        QRectF expected;
        QRectF source;
    };
    // Fit scales by the smaller ratio: 1000 x 1000 in 500 x 400 gives 400 x 400, centred at x =
    // (500 - 400) / 2 = 50. Padding comes off first, so 400 - 6 leaves 394. Sizes are floored: 301
    // * 0.5 = 150.5 becomes 150. Stretch fills what the padding leaves, 500 - 40 by 400 - 60; in
    // the last case 50 - 60 leaves no width, hence the empty rectangle.
    const Case cases[] = {
        {"fit centred",
         {500, 400},
         {1000, 1000},
         V::SizeModes::Fit,
         true,
         {},
         {50, 0, 400, 400},
         {0, 0, 1000, 1000}},
        {"fit not centred",
         {500, 400},
         {1000, 1000},
         V::SizeModes::Fit,
         false,
         {5, 6, 0, 0},
         {5, 6, 394, 394},
         {0, 0, 1000, 1000}},
        {"fit floors",
         {500, 400},
         {301, 800},
         V::SizeModes::Fit,
         true,
         {},
         {175, 0, 150, 400},
         {0, 0, 301, 800}},
        {"normal centred",
         {600, 400},
         {200, 100},
         V::SizeModes::Normal,
         true,
         {},
         {200, 150, 200, 100},
         {0, 0, 200, 100}},
        {"normal top-left",
         {600, 400},
         {200, 100},
         V::SizeModes::Normal,
         false,
         {},
         {0, 0, 200, 100},
         {0, 0, 200, 100}},
        {"stretch with padding",
         {500, 400},
         {10, 10},
         V::SizeModes::Stretch,
         true,
         {10, 20, 30, 40},
         {10, 20, 460, 340},
         {0, 0, 10, 10}},
        {"stretch without room",
         {50, 50},
         {10, 10},
         V::SizeModes::Stretch,
         true,
         {30, 0, 30, 0},
         {0, 0, 0, 0},
         {0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        auto view = ShownView(c.control, CoordinateImage(c.image.width(), c.image.height()));
        view->SetSizeMode(c.mode);
        view->SetAutoCenter(c.autoCenter);
        view->SetPadding(c.padding);
        QApplication::processEvents();
        EXPECT_EQ(view->GetImageViewPort(), c.expected) << c.name;
        EXPECT_EQ(view->GetSourceImageRegion(), c.source) << c.name;
    }
}

TEST(ZoomImageViewGeometry, EmptyWithoutImageOrViewport) {
    V view;
    EXPECT_EQ(view.GetImageViewPort(), QRectF(0, 0, 0, 0));
    EXPECT_EQ(view.GetSourceImageRegion(), QRectF(0, 0, 0, 0));
    EXPECT_EQ(view.FitRectangle({1, 2, 3, 4}), QRectF(0, 0, 0, 0));
    view.SetImage(CoordinateImage(10, 10));
    // A control without area must give an empty rectangle even though an image is now set.
    view.resize(0, 0);
    view.show();
    QApplication::processEvents();
    EXPECT_EQ(view.GetImageViewPort(), QRectF(0, 0, 0, 0));
}

TEST(ZoomImageViewGeometry, ScrolledSourceRegionAndOffsetRectangle) {
    auto view = ShownView({600, 600}, CoordinateImage(1000, 1000));
    // Fixes the viewport rather than the control, because scroll bar thickness depends on the
    // style and the numbers below need exactly 500 x 500.
    SetViewportSize(*view, {500, 500});
    view->SetZoom(200);
    view->SetOffset({250, 250});
    EXPECT_EQ(view->GetImageViewPort(), QRectF(0, 0, 500, 500));
    // The factor is 2, so offset 250 starts at image pixel 125 and 500 viewport pixels cover 250.
    EXPECT_EQ(view->GetSourceImageRegion(), QRectF(125, 125, 250, 250));
    // Scaling leaves the scroll offset out; the offset rectangle below also subtracts it: 200 * 2
    // - 250 = 150.
    EXPECT_EQ(view->GetScaledRectangle({10, 20, 30, 40}), QRectF(20, 40, 60, 80));
    EXPECT_EQ(view->GetOffsetRectangle({200, 200, 10, 5}, {0, 0}), QRectF(150, 150, 20, 10));
    // Brings image point (300, 400) under viewport point (100, 100): 300 * 2 - 100 = 500 and 400 *
    // 2 - 100 = 700.
    view->ScrollTo({300, 400}, {100, 100});
    EXPECT_EQ(view->Offset(), QPointF(500, 700));
}

TEST(ZoomImageViewGeometry, PointToImage) {
    auto view = ShownView({600, 400}, CoordinateImage(200, 100));
    ASSERT_EQ(view->GetImageViewPort(), QRectF(200, 150, 200, 100));
    struct Case {
        QPointF point;
        bool fit;
        QPointF expected;
    };
    // Subtracting the image origin (200, 150) turns (250, 250) into (50, 100). With fit, the
    // result is limited to the last pixel, x 199 and y 99.
    const Case cases[] = {
        {{250, 250}, true, {50, 99}},    // bottom edge counts as inside, then clamped
        {{250, 250}, false, {50, 100}},  // unclamped
        {{10, 10}, true, {0, 0}},        // outside the image rectangle
        {{10, 10}, false, {-190, -140}}, {{400, 150}, true, {199, 0}},
        {{300, 200}, true, {100, 50}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view->PointToImage(c.point, c.fit), c.expected)
            << c.point.x() << "," << c.point.y() << " fit " << c.fit;
    }
    // At zoom 50 the centred image is 100 x 50 at (250, 175), so (300, 200) lies (50, 25) into it
    // and maps to (100, 50).
    view->SetZoom(50);
    EXPECT_EQ(view->PointToImage({300, 200}, true), QPointF(100, 50));
}

TEST(ZoomImageViewGeometry, FitRectangleClipsToTheImage) {
    V view;
    view.SetImage(CoordinateImage(100, 100));
    struct Case {
        QRectF in;
        QRectF out;
    };
    // Clipping one edge leaves the opposite one in place: x -10 with width 50 ends at 40, so it
    // becomes x 0 with width 40. A rectangle starting at 120 keeps its left edge while its right
    // edge moves to 100, which gives the width -20.
    const Case cases[] = {
        {{-10, 20, 50, 50}, {0, 20, 40, 50}},   {{90, 90, 30, 30}, {90, 90, 10, 10}},
        {{120, 10, 5, 5}, {120, 10, -20, 5}},   {{10, 10, 20, 20}, {10, 10, 20, 20}},
        {{-5, -5, 200, 200}, {0, 0, 100, 100}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view.FitRectangle(c.in), c.out);
    }
}

}  // namespace
}  // namespace Velloran
