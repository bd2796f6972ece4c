// Properties, the zoom model, scrolling and notifications on a real control.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "imageview/tests/ViewTestSupport.h"

namespace Velloran {
namespace {

using namespace Velloran::Testing;
using V = ZoomImageView;

// Checks the state of ZoomImageView rather than its drawing: property defaults and conversions,
// zoom limits and fit levels, scroll ranges, and the names it announces when something changes.
// Tests that need a loaded control get one from ShownView, while a plain local view stands for a
// control that has not been shown. A NameRecorder collects the announced names in order; it is
// attached after the setup so that it holds later changes, and cleared between steps. Zoom, size
// mode, viewport size and offset depend on one another, so the order of the setter calls matters
// in many of these tests.
TEST(ZoomImageViewProperties, DefaultsMatchTheControlContract) {
    V view;
    struct Case {
        const char* name;
        QVariant expected;
    };
    // The button flags are the view's own type, in which left is 1 and right is 4, so 5 means left
    // and right, and 7 adds the button with value 2. An invalid QVariant for PanLeftKey means that
    // no key is set.
    const Case cases[] = {
        {"CanRender", true},
        {"GridCellSize", 15},
        {"TrackerImageAutoZoom", true},
        {"OverlayMode", QVariant::fromValue(V::OverlayModes::Fit)},
        {"OverlayBorderColor", QColor(0xFF, 0, 0)},
        {"OverlayBorderThickness", 2.0},
        {"ShowGrid", true},
        {"PointerPosition", QPointF(0, 0)},
        {"IsPanning", false},
        {"IsSelecting", false},
        {"AutoPan", true},
        {"PanWithMouseButtons", QVariant::fromValue(V::MouseButtons::fromInt(7))},
        {"PanOffset", 20},
        {"PanWithArrows", true},
        {"PanLeftKey", QVariant()},
        {"SelectWithMouseButtons", QVariant::fromValue(V::MouseButtons::fromInt(5))},
        {"InvertMousePan", false},
        {"AutoCenter", true},
        {"SizeMode", QVariant::fromValue(V::SizeModes::Normal)},
        {"HorizontalScrollWithMouseFactor", 100},
        {"HorizontalScrollWithMouseAlternativeFactor", 50},
        {"VerticalScrollWithMouseFactor", 100},
        {"VerticalScrollWithMouseWheelKeyModifier",
         QVariant::fromValue(Qt::KeyboardModifiers(Qt::ControlModifier))},
        {"VerticalScrollWithMouseAlternativeFactor", 50},
        {"ZoomWithMouseWheelBehaviour",
         QVariant::fromValue(V::MouseWheelZoomBehaviours::ZoomNativeAltLevels)},
        {"ZoomWithMouseWheelKeyModifier", QVariant::fromValue(Qt::KeyboardModifiers())},
        {"ZoomWithMouseWheelStrictKeyModifier", false},
        {"ZoomWithMouseWheelDebounceMilliseconds", 20},
        {"MinZoom", 10},
        {"MaxZoom", 6400},
        {"ConstrainZoomOutToFitLevel", false},
        {"OldZoom", 100},
        {"Zoom", 100},
        {"AutoZoomToFit", false},
        {"PixelGridColor", QBrush(QColor(0x69, 0x69, 0x69))},
        {"PixelGridZoomThreshold", 5},
        {"SelectionMode", QVariant::fromValue(V::SelectionModes::None)},
        {"SelectionColor", QBrush(QColor(0, 0x80, 0xFF, 0x7F))},
        {"SelectionRegion", QRectF(0, 0, 0, 0)},
        {"Offset", QPointF(0, 0)},
        {"HaveSelection", false},
    };
    for (const Case& c : cases) {
        // QObject::property returns an invalid QVariant for an unknown name, so a renamed property
        // shows up here as a mismatch with its expected value.
        EXPECT_EQ(view.property(c.name), c.expected) << c.name;
    }
    EXPECT_EQ(view.ZoomLevels(), ZoomLevelCollection::Default());
    EXPECT_TRUE(view.Image().isNull());
    EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
    using K = QKeySequence;
    // List equality depends on order too, so moving a gesture within its list is a change these
    // checks notice.
    EXPECT_EQ(
        view.ZoomInKeyGestures(),
        (QList<K>{K(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus),
                  K(Qt::ControlModifier | Qt::Key_Plus), K(Qt::ControlModifier | Qt::Key_Equal)}));
    EXPECT_EQ(view.ZoomOutKeyGestures(),
              (QList<K>{K(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Minus),
                        K(Qt::ControlModifier | Qt::Key_Minus)}));
    EXPECT_EQ(view.ZoomTo100KeyGestures(),
              (QList<K>{K(Qt::ControlModifier | Qt::Key_0),
                        K(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_0)}));
    EXPECT_EQ(
        view.ZoomToFitKeyGestures(),
        (QList<K>{K(Qt::ControlModifier | Qt::AltModifier | Qt::Key_0),
                  K(Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier | Qt::Key_0)}));
    // Parts looked up by name, as the designer files and style sheets see them.
    EXPECT_EQ(view.findChild<QWidget*>("PART_ContentPresenter"), view.viewport());
    EXPECT_EQ(view.findChild<QScrollBar*>("PART_HorizontalScrollBar"), view.horizontalScrollBar());
    EXPECT_EQ(view.findChild<QScrollBar*>("PART_VerticalScrollBar"), view.verticalScrollBar());
    EXPECT_EQ(view.findChild<QWidget*>("PART_ScrollBarsSeparator"), view.cornerWidget());
}

TEST(ZoomImageViewProperties, DesignerStylePropertiesAcceptNames) {
    // A .ui file sets promoted-widget properties as dynamic ones, often as text.
    V view;
    struct Case {
        const char* name;
        QVariant text;
        QVariant expected;
    };
    // Enum values are given by bare name without their scope, and flags are joined with a bar:
    // left (1) and right (4) give 5. A plain colour given to a brush property must come back as a
    // solid brush.
    const Case cases[] = {
        {"SelectionMode", "RectangleAndPan",
         QVariant::fromValue(V::SelectionModes::RectangleAndPan)},
        {"ZoomWithMouseWheelBehaviour", "ZoomLevelsAltNative",
         QVariant::fromValue(V::MouseWheelZoomBehaviours::ZoomLevelsAltNative)},
        {"PanWithMouseButtons", "LeftButton", QVariant::fromValue(V::MouseButtons::fromInt(1))},
        {"SelectWithMouseButtons", "LeftButton|RightButton",
         QVariant::fromValue(V::MouseButtons::fromInt(5))},
        {"SizeMode", "Fit", QVariant::fromValue(V::SizeModes::Fit)},
        {"PanWithArrows", false, false},
        {"PanLeftKey", "Key_A", QVariant::fromValue(Qt::Key_A)},
        {"VerticalScrollWithMouseWheelKeyModifier", "ShiftModifier|AltModifier",
         QVariant::fromValue(Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::AltModifier))},
        {"SelectionColor", QColor(0, 0, 0, 0), QBrush(QColor(0, 0, 0, 0))},
        {"GridColor", QColor(1, 2, 3), QBrush(QColor(1, 2, 3))},
    };
    for (const Case& c : cases) {
        // For a property the class does not declare, setProperty stores a dynamic one and returns
        // false. A true result therefore shows that the declared property took the value.
        EXPECT_TRUE(view.setProperty(c.name, c.text)) << c.name;
        EXPECT_EQ(view.property(c.name), c.expected) << c.name;
    }
    // An invalid QVariant empties the optional modifier, which is a different state from holding
    // NoModifier.
    view.setProperty("VerticalScrollWithMouseWheelKeyModifier", QVariant());
    EXPECT_FALSE(view.VerticalScrollWithMouseWheelKeyModifier().has_value());
}

TEST(ZoomImageViewZoom, SetterClampsRemembersOldZoomAndSkipsEqualValues) {
    auto view = ShownView({400, 300}, CoordinateImage(100, 100));
    NameRecorder recorder(*view);
    QSignalSpy oldZoom(view.get(), &V::OldZoomChanged);

    view->SetZoom(150);
    EXPECT_EQ(view->Zoom(), 150);
    EXPECT_EQ(view->OldZoom(), 100);
    EXPECT_DOUBLE_EQ(view->ZoomFactor(), 1.5);
    EXPECT_EQ(oldZoom.count(), 1);
    // The full list is compared, so both the set of names and their order are fixed. The bar names
    // are announced although the 150 x 150 result still fits the view without bars.
    EXPECT_EQ(recorder.names, (QStringList{"IsHorizontalBarVisible", "IsVerticalBarVisible",
                                           "IsActualSize", "ZoomFactor", "ScaledImageWidth",
                                           "ScaledImageHeight", "ScaledImageSize", "Extent"}));

    recorder.names.clear();
    // Setting the present value again is a no-op: no names, and OldZoom is not overwritten with
    // the current zoom.
    view->SetZoom(150);
    EXPECT_TRUE(recorder.names.isEmpty());
    EXPECT_EQ(oldZoom.count(), 1);

    view->SetZoom(5);
    EXPECT_EQ(view->Zoom(), 10);
    view->SetZoom(7000);
    EXPECT_EQ(view->Zoom(), 6400);
    // The old zoom is the clamped 10 that was in force, not the 5 that was asked for.
    EXPECT_EQ(view->OldZoom(), 10);

    // Changing the limits does not touch the current zoom, which stays at 6400 above the new
    // maximum. With the minimum above the maximum there is no valid range, so SetZoom throws, and
    // it must do so before it changes Zoom or OldZoom.
    view->SetMinZoom(500);
    view->SetMaxZoom(400);
    EXPECT_THROW(view->SetZoom(450), std::invalid_argument);
    EXPECT_EQ(view->Zoom(), 6400);
    EXPECT_EQ(view->OldZoom(), 10);
}

TEST(ZoomImageViewZoom, ConstrainedZoomOutStopsAtTheFitLevel) {
    auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
    // The tighter axis decides: 400 / 1000 is 40 percent and 300 / 1000 is 30, so 30 is the fit
    // level.
    ASSERT_EQ(view->ZoomLevelToFit(), 30);
    view->SetConstrainZoomOutToFitLevel(true);
    view->SetZoom(10);
    EXPECT_EQ(view->Zoom(), 30);
    // The fit level of 30 now acts as the lower limit and lies above the maximum of 20, which
    // leaves the same kind of empty range as crossed limits.
    view->SetMaxZoom(20);
    EXPECT_THROW(view->SetZoom(10), std::invalid_argument);
}

TEST(ZoomImageViewZoom, NoZoomNotificationBeforeTheControlIsLoaded) {
    V view;
    NameRecorder recorder(view);
    view.SetImage(CoordinateImage(50, 50));
    // The value is stored at once even though nothing is announced, so code that listens for names
    // has to read the current zoom itself once the control is loaded.
    view.SetZoom(200);
    EXPECT_EQ(view.Zoom(), 200);
    EXPECT_TRUE(recorder.names.isEmpty());
}

TEST(ZoomImageViewZoom, ZoomLevelToFitUsesTheWholeControl) {
    struct Case {
        QSize control;
        QSize image;
        int expected;
    };
    // The level is the smaller of the two ratios in percent: 800 / 2480 is about 32.3 and 600 /
    // 3508 about 17.1, giving 17. An empty image or control gives 100 instead of a division by
    // zero. The 1 x 1 image gives 60000, so the result is not held to the default MaxZoom of 6400.
    const Case cases[] = {
        {{800, 600}, {2480, 3508}, 17}, {{800, 600}, {0, 0}, 100},   {{0, 0}, {2480, 3508}, 100},
        {{800, 600}, {400, 300}, 200},  {{800, 600}, {1, 1}, 60000},
    };
    for (const Case& c : cases) {
        V view;
        view.resize(c.control);
        if (!c.image.isEmpty()) {
            view.SetImage(CoordinateImage(c.image.width(), c.image.height()));
        }
        EXPECT_EQ(view.ZoomLevelToFit(), c.expected) << c.control.width() << "x" << c.image.width();
    }
}

TEST(ZoomImageViewZoom, FitRulesApplyOnLoadAndOnNewImages) {
    V view;
    view.resize(800, 600);
    view.SetAutoZoomToFit(true);
    view.SetImage(CoordinateImage(2480, 3508));
    EXPECT_EQ(view.Zoom(), 100);  // not loaded yet
    view.show();
    // Loading happens while the show events are processed, and the pending auto fit is applied
    // then, not when the image was set.
    QApplication::processEvents();
    EXPECT_EQ(view.Zoom(), 17);
    view.SetImage(CoordinateImage(400, 300));
    EXPECT_EQ(view.Zoom(), 200);

    // Without auto fit, a constrained view only rises to the fit level of a new image.
    view.SetAutoZoomToFit(false);
    view.SetConstrainZoomOutToFitLevel(true);
    // The current image has a fit level of 200, so 250 is accepted as it stands and gives the next
    // image a value to rise from.
    view.SetZoom(250);
    view.SetImage(CoordinateImage(200, 150));  // fit level 400
    EXPECT_EQ(view.Zoom(), 400);
    view.SetImage(CoordinateImage(4000, 3000));  // fit level 20: keeps 400
    EXPECT_EQ(view.Zoom(), 400);
}

TEST(ZoomImageViewZoom, GetZoomLevelFollowsTheLevels) {
    V view;
    // 125 is not one of the levels. The expected 150 and 70 are the neighbours of 100 in the list
    // set further down, so both directions behave as one step from 100.
    view.SetZoom(125);
    EXPECT_EQ(view.GetZoomLevel(V::ZoomActions::None), 125);
    EXPECT_EQ(view.GetZoomLevel(V::ZoomActions::ZoomIn), 150);
    EXPECT_EQ(view.GetZoomLevel(V::ZoomActions::ZoomOut), 70);
    EXPECT_EQ(view.GetZoomLevel(V::ZoomActions::ActualSize), 100);
    // 3 is not a declared action, and it is refused with an exception rather than treated as None.
    EXPECT_THROW(view.GetZoomLevel(static_cast<V::ZoomActions>(3)), std::out_of_range);
    view.SetZoomLevels({10, 15, 20, 25, 30, 50, 70, 100, 150, 200, 300, 400, 500});
    // 500 is the last level of this list, so zooming in stays there although MaxZoom is higher.
    // The step is bounded by the list.
    view.SetZoom(500);
    EXPECT_EQ(view.GetZoomLevel(V::ZoomActions::ZoomIn), 500);
}

TEST(ZoomImageViewZoom, SetZoomKeepsTheImagePointUnderTheReferencePoint) {
    auto view = ShownView({600, 600}, CoordinateImage(1000, 1000));
    // The viewport is set to an exact size because scroll bars take space from the control, and
    // the offsets below depend on a centre of (250, 250).
    SetViewportSize(*view, {500, 500});
    ASSERT_EQ(view->viewport()->size(), QSize(500, 500));
    EXPECT_EQ(view->CenterPoint(), QPointF(250, 250));

    // Without an explicit point the centre of the viewport is held. The new offset is image point
    // times factor minus reference point: 250 * 2 - 250 = 250.
    view->SetZoom(200, true);
    EXPECT_EQ(view->Zoom(), 200);
    EXPECT_EQ(view->Offset(), QPointF(250, 250));
    EXPECT_EQ(view->PointToImage({250, 250}, true), QPointF(250, 250));

    // With an explicit point: image pixel under (100, 40) stays there.
    QPointF before = view->PointToImage({100, 40}, true);
    view->SetZoom(300, true, QPointF(100, 40));
    EXPECT_NEAR(view->PointToImage({100, 40}, false).x(), before.x(), 1e-9);
    EXPECT_NEAR(view->PointToImage({100, 40}, false).y(), before.y(), 1e-9);

    // Before the change (100, 40) showed image point ((250 + 100) / 2, (250 + 40) / 2) = (175,
    // 145). At factor 3 that gives 175 * 3 - 100 = 425 and 145 * 3 - 40 = 395.
    EXPECT_EQ(view->Offset(), QPointF(425, 395));

    // Without preserving, the offset is only clamped into the smaller range.
    view->SetZoom(50, false);
    EXPECT_EQ(view->Offset(), QPointF(0, 0));
}

TEST(ZoomImageViewZoom, SetZoomReturnsToNormalMode) {
    auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
    view->SetSizeMode(V::SizeModes::Fit);
    // A real change of zoom ends Fit mode. Callers that want to stay in Fit must not set a
    // different zoom.
    view->SetZoom(200, true);
    EXPECT_EQ(view->SizeMode(), V::SizeModes::Normal);
    EXPECT_EQ(view->Zoom(), 200);
}

TEST(ZoomImageViewScroll, MaximaFollowTheScaledImageAndTheViewport) {
    struct Case {
        QSize image;
        int zoom;
        V::SizeModes mode;
        int maxX;
        bool hbar;
    };
    // The maximum is the scaled width less the viewport width, never below zero: 1000 - 600 = 400,
    // and 500 * 1.5 - 600 = 150. Fit and Stretch have no scroll range whatever the image size.
    const Case cases[] = {
        {{1000, 100}, 100, V::SizeModes::Normal, 400, true},
        {{500, 100}, 100, V::SizeModes::Normal, 0, false},
        {{500, 100}, 150, V::SizeModes::Normal, 150, true},
        {{1000, 100}, 100, V::SizeModes::Fit, 0, false},
        {{1000, 100}, 100, V::SizeModes::Stretch, 0, false},
    };
    for (const Case& c : cases) {
        auto view = ShownView({600, 400}, CoordinateImage(c.image.width(), c.image.height()));
        view->SetSizeMode(c.mode);
        // The mode is set first. In the Fit and Stretch rows the zoom equals the 100 already in
        // force, so this call is a no-op and the mode survives; a different zoom would switch back
        // to Normal.
        view->SetZoom(c.zoom);
        QApplication::processEvents();
        EXPECT_EQ(view->viewport()->width(), 600);
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), c.maxX) << c.image.width();
        EXPECT_EQ(view->IsHorizontalBarVisible(), c.hbar) << c.image.width();
        EXPECT_EQ(view->horizontalScrollBar()->isVisible(), c.hbar) << c.image.width();
        EXPECT_EQ(view->horizontalScrollBar()->pageStep(), 600);
        EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
        // With no bar shown the viewport must get back the whole control, with no strip left
        // reserved at the bottom or side.
        if (!c.hbar) {
            EXPECT_EQ(view->viewport()->size(), QSize(600, 400)) << c.image.width();
        }
        EXPECT_FALSE(view->verticalScrollBar()->isVisible());
        // The extent is never narrower than the viewport: an image 500 wide gives 600. It ignores
        // the size mode, so the Fit row still expects 1000 although nothing can be scrolled.
        EXPECT_EQ(view->Extent(), QSizeF(std::max(600.0, c.image.width() * c.zoom / 100.0),
                                         view->viewport()->height()));
    }
}

TEST(ZoomImageViewScroll, ReturningToNormalModeRestoresTheRanges) {
    auto view = ShownView({600, 400}, CoordinateImage(1000, 100));
    view->SetOffset({300, 0});
    // Entering Fit empties the range, and the offset has to follow to zero at once. Going back to
    // Normal must rebuild the range, or the later offset of 300 would be clamped away.
    view->SetSizeMode(V::SizeModes::Fit);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->Offset(), QPointF(0, 0));
    view->SetSizeMode(V::SizeModes::Normal);
    QApplication::processEvents();
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 400);
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    view->SetOffset({300, 0});
    EXPECT_EQ(view->Offset(), QPointF(300, 0));
}

TEST(ZoomImageViewScroll, HugeZoomSaturatesTheBarRange) {
    auto view = ShownView({600, 400}, CoordinateImage(2480, 3508));
    // The limit is raised first, because the default maximum would clamp the zoom to 6400 and the
    // bar would never reach its int limit.
    view->SetMaxZoom(std::numeric_limits<int>::max());
    view->SetZoom(100000000);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), std::numeric_limits<int>::max());
    view->SetOffset({1e12, 1e12});
    EXPECT_EQ(view->horizontalScrollBar()->value(), std::numeric_limits<int>::max());
    // The factor is 1000000, so the scaled width is 2.48e9, more than an int can hold. The bar
    // stops at the int maximum while the offset, kept in floating point, still reaches the true
    // end. The offset must therefore not be read back from the bar in this range.
    EXPECT_EQ(view->Offset().x(), 2480.0 * 1000000 - view->viewport()->width());
    view->grab();  // paints without trouble
}

TEST(ZoomImageViewScroll, OffsetIsClampedAndNotified) {
    auto view = ShownView({600, 400}, CoordinateImage(1000, 100));
    NameRecorder recorder(*view);
    // The ranges are 400 across and 0 down, so both parts of the request are clamped. Each call
    // announces the offset once, although two coordinates may change.
    view->SetOffset({1000, 50});
    EXPECT_EQ(view->Offset(), QPointF(400, 0));
    EXPECT_EQ(view->horizontalScrollBar()->value(), 400);
    view->SetOffset({-5, 0});
    EXPECT_EQ(view->Offset(), QPointF(0, 0));
    EXPECT_EQ(recorder.names, (QStringList{"Offset", "Offset"}));

    // A bar moved by the user moves the offset; resizing pulls it back into range.
    view->horizontalScrollBar()->setValue(300);
    EXPECT_EQ(view->Offset(), QPointF(300, 0));
    // The wider view leaves a range of 1000 - 900 = 100, so the offset of 300 is pulled back to
    // 100.
    view->resize(900, 400);
    QApplication::processEvents();
    EXPECT_EQ(view->Offset(), QPointF(100, 0));
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 100);
}

TEST(ZoomImageViewScroll, ResizingRecomputesMaxima) {
    auto view = ShownView({600, 400}, CoordinateImage(1000, 100));
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 400);
    view->resize(700, 400);
    QApplication::processEvents();
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 300);
    // The view is now wider than the image, so the bar disappears and the viewport takes the full
    // size.
    view->resize(1200, 400);
    QApplication::processEvents();
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_EQ(view->viewport()->size(), QSize(1200, 400));
}

TEST(ZoomImageViewNotifications, SelectionAndImageNamesInOrder) {
    auto view = ShownView({400, 300}, CoordinateImage(100, 100));
    NameRecorder recorder(*view);

    // A region with no area still counts as a selection when its position is not zero. Setting the
    // same region again announces all three names again, unlike SetZoom, which skips equal values.
    view->SetSelectionRegion({5, 5, 0, 0});
    EXPECT_TRUE(view->HaveSelection());
    view->SetSelectionRegion({5, 5, 0, 0});
    const QStringList selectionNames{"HaveSelection", "SelectionRegionNet", "SelectionRegionPixel"};
    EXPECT_EQ(recorder.names, selectionNames + selectionNames);

    recorder.names.clear();
    view->SetImage(CoordinateImage(120, 80));
    const QStringList imageNames{"ImageAsWriteableBitmap", "IsImageLoaded",   "ScaledImageWidth",
                                 "ScaledImageHeight",      "ScaledImageSize", "Extent",
                                 "ZoomLevelToFit"};
    EXPECT_EQ(recorder.names, imageNames);
    // Replacing one image with another keeps the selection as it was.
    EXPECT_EQ(view->SelectionRegion(), QRectF(5, 5, 0, 0));

    recorder.names.clear();
    // A null image clears the selection, and the selection names come before the image names.
    view->SetImage(QImage());
    EXPECT_EQ(recorder.names, selectionNames + imageNames);
    EXPECT_FALSE(view->HaveSelection());

    recorder.names.clear();
    view->SetSizeMode(V::SizeModes::Fit);
    view->SetTrackerImage(SolidImage(4, 4, Qt::black));
    EXPECT_EQ(recorder.names,
              (QStringList{"IsHorizontalBarVisible", "IsVerticalBarVisible", "HaveTrackerImage"}));
    // An undeclared mode is refused before anything is stored, so the earlier Fit remains.
    EXPECT_THROW(view->SetSizeMode(static_cast<V::SizeModes>(7)), std::out_of_range);
    EXPECT_EQ(view->SizeMode(), V::SizeModes::Fit);
}

TEST(ZoomImageViewNotifications, UniqueConnectionCallsASlotOnce) {
    auto view = ShownView({400, 300}, CoordinateImage(100, 100));
    // One SetZoom announces several names, so the slot counts a single one; otherwise the total
    // would not show whether the slot was connected twice. Qt can recognise a repeated connection
    // here because the slot is a member function pointer, which it could not do for a lambda.
    struct Receiver : QObject {
        int calls = 0;
        void OnName(const QString& name) {
            if (name == "ZoomFactor") {
                ++calls;
            }
        }
    } receiver;
    QObject::connect(view.get(), &V::PropertyChanged, &receiver, &Receiver::OnName,
                     Qt::UniqueConnection);
    QObject::connect(view.get(), &V::PropertyChanged, &receiver, &Receiver::OnName,
                     Qt::UniqueConnection);
    view->SetZoom(200);
    EXPECT_EQ(receiver.calls, 1);
}

}  // namespace
}  // namespace Velloran

namespace Velloran {
namespace {

TEST(ZoomImageViewImage, OtherFormatsAreConvertedOnceAndReassignmentIsANoOp) {
    using namespace Velloran::Testing;
    auto view = ShownView({300, 200});
    QImage page = CoordinateImage(64, 32).convertToFormat(QImage::Format_RGB888);
    view->SetImage(page);
    EXPECT_EQ(view->Image().format(), QImage::Format_RGB32);
    EXPECT_EQ(view->Image().pixel(5, 7), page.pixel(5, 7));
    NameRecorder recorder(*view);
    // The stored image is a converted copy, so the view has to recognise the RGB888 source itself
    // as well as its own converted image. Both assignments must do nothing.
    view->SetImage(page);
    view->SetImage(view->Image());
    EXPECT_TRUE(recorder.names.isEmpty());
    // The same object handed to a second view is shared, not copied.
    ZoomImageView other;
    other.SetImage(view->Image());
    // Equal data pointers show that the pixels are shared. The check uses constBits because bits
    // would detach a shared image and make a copy.
    EXPECT_EQ(other.Image().constBits(), view->Image().constBits());
}

}  // namespace
}  // namespace Velloran
