// Wheel, mouse and keyboard input on a real control.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QScroller>
#include <QTest>

#include "imageview/tests/ViewTestSupport.h"

namespace Velloran {
namespace {

using namespace Velloran::Testing;
using V = ZoomImageView;
using MB = V::MouseButton;

// One step from 100 leads to 150 or to 70, and 500 has no level above it; the expected zooms of
// the wheel table rest on these neighbours.
const ZoomLevelCollection kWindowLevels{10, 15, 20, 25, 30, 50, 70, 100, 150, 200, 300, 400, 500};

// The main window's settings: left pans, right selects, wheel steps through 13 levels.
void ConfigureAsMainWindow(V& view) {
    view.SetZoomLevels(kWindowLevels);
    view.SetPanWithArrows(true);
    view.SetPanWithMouseButtons(MB::LeftButton);
    view.SetSelectWithMouseButtons(MB::RightButton);
    view.SetZoomWithMouseWheelBehaviour(V::MouseWheelZoomBehaviours::ZoomLevelsAltNative);
    view.SetAutoCenter(true);
    view.SetSelectionMode(V::SelectionModes::RectangleAndPan);
}

// The drag is given in image pixels and scaled by f. At 200 it runs from (20, 20) to (120, 80), at
// 50 from (5, 5) to (30, 20), and both must come back as image (10, 10) to (60, 40).
TEST(ZoomImageViewSelection, RightDragGivesTheSameImageRectangleAtAnyZoom) {
    for (int zoom : {200, 50}) {
        auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
        ConfigureAsMainWindow(*view);
        view->SetZoom(zoom);
        view->SetOffset({0, 0});
        // The scaling by f alone is right only with the image's corner at the viewport's corner.
        // At 50 the image is still 500 x 500, larger than the control, so centring adds no margin.
        ASSERT_EQ(view->GetImageViewPort().topLeft(), QPointF(0, 0)) << zoom;
        const double f = zoom / 100.0;
        Drag(*view, Qt::RightButton, {10 * f, 10 * f}, {{30 * f, 20 * f}, {60 * f, 40 * f}});
        EXPECT_EQ(view->SelectionRegion(), QRectF(10, 10, 50, 30)) << zoom;
        EXPECT_FALSE(view->IsSelecting());
    }
}

// The margins are (600 - 200) / 2 = 200 and (400 - 100) / 2 = 150, so an image point is the
// viewport point minus (200, 150). The expected rectangles below follow from that.
TEST(ZoomImageViewSelection, DragsAroundACentredImage) {
    auto view = ShownView({600, 400}, CoordinateImage(200, 100));
    ConfigureAsMainWindow(*view);
    ASSERT_EQ(view->GetImageViewPort(), QRectF(200, 150, 200, 100));
    // A known rectangle goes in first, so that a drag which must change nothing can be told from
    // one that clears the selection.
    view->SetSelectionRegion({1, 2, 3, 4});

    // Wholly in the margin: unchanged.
    Drag(*view, Qt::RightButton, {10, 10}, {{100, 100}});
    EXPECT_EQ(view->SelectionRegion(), QRectF(1, 2, 3, 4));
    // A click without movement: unchanged.
    Drag(*view, Qt::RightButton, {250, 180}, {{250, 180}});
    EXPECT_EQ(view->SelectionRegion(), QRectF(1, 2, 3, 4));
    // From the left margin into the image: starts at image x = 0.
    Drag(*view, Qt::RightButton, {150, 160}, {{260, 190}});
    // The press maps to (-50, 10) and the release to (60, 40); clipping x to 0 leaves a width of
    // 60 and a height of 30.
    EXPECT_EQ(view->SelectionRegion(), QRectF(0, 10, 60, 30));
    // Dragged up and left past the image: normalised and clipped.
    Drag(*view, Qt::RightButton, {300, 200}, {{100, 100}});
    // The press maps to (100, 50) and the release to (-100, -50), so the corners are swapped
    // before the part outside the image is cut off.
    EXPECT_EQ(view->SelectionRegion(), QRectF(0, 0, 100, 50));
    // Beyond the viewport's right and bottom edges: limited to the edges, then clipped.
    Drag(*view, Qt::RightButton, {350, 220}, {{900, 900}});
    // The press maps to (150, 70), which leaves 50 x 30 up to the image's corner at (200, 100).
    EXPECT_EQ(view->SelectionRegion(), QRectF(150, 70, 50, 30));
}

// The pan and select sets use the control's own bits, in which 4 is the right button, while Qt's
// own value for right is 2. The button sent in the event is a Qt value.
TEST(ZoomImageViewSelection, ButtonSetsDecideWhatAPressStarts) {
    struct Case {
        const char* name;
        V::SelectionModes mode;
        int pan;
        int select;
        Qt::MouseButton button;
        bool panning;
        bool selecting;
    };
    // With RectangleAndPan, a button that is in both sets starts neither action, as pan 7 and
    // select 5 show for the left one. In the Pan and Rectangle modes the overlap does no harm,
    // because only the set of that mode counts.
    const Case cases[] = {
        {"main window left", V::SelectionModes::RectangleAndPan, 1, 4, Qt::LeftButton, true, false},
        {"main window right", V::SelectionModes::RectangleAndPan, 1, 4, Qt::RightButton, false,
         true},
        {"main window middle", V::SelectionModes::RectangleAndPan, 1, 4, Qt::MiddleButton, false,
         false},
        {"overlapping defaults", V::SelectionModes::RectangleAndPan, 7, 5, Qt::LeftButton, false,
         false},
        {"preview left", V::SelectionModes::Pan, 1, 5, Qt::LeftButton, true, false},
        {"preview right", V::SelectionModes::Pan, 1, 5, Qt::RightButton, false, false},
        {"rectangle left", V::SelectionModes::Rectangle, 7, 5, Qt::LeftButton, false, true},
        {"rectangle middle", V::SelectionModes::Rectangle, 7, 5, Qt::MiddleButton, false, false},
        {"none", V::SelectionModes::None, 7, 5, Qt::LeftButton, false, false},
    };
    for (const Case& c : cases) {
        auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
        view->SetSelectionMode(c.mode);
        view->SetPanWithMouseButtons(V::MouseButtons::fromInt(c.pan));
        view->SetSelectWithMouseButtons(V::MouseButtons::fromInt(c.select));
        SendMouse(*view, QEvent::MouseButtonPress, {50, 50}, c.button, c.button);
        EXPECT_EQ(view->IsPanning(), c.panning) << c.name;
        EXPECT_EQ(view->IsSelecting(), c.selecting) << c.name;
        // The states are also read by property name, since style sheets select on these names.
        EXPECT_EQ(view->property("panning").toBool(), c.panning) << c.name;
        EXPECT_EQ(view->property("selecting").toBool(), c.selecting) << c.name;
        // Only panning changes the cursor; a selection drag keeps the arrow.
        EXPECT_EQ(view->cursor().shape(), c.panning ? Qt::SizeAllCursor : Qt::ArrowCursor)
            << c.name;
        SendMouse(*view, QEvent::MouseButtonRelease, {50, 50}, c.button, Qt::NoButton);
        // A release at the very point of the press must end the drag too, and give the arrow back
        // after a pan.
        EXPECT_FALSE(view->IsPanning() || view->IsSelecting()) << c.name;
        EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor) << c.name;
    }
}

// The offset moves against the pointer. From (200, 150) to (230, 140) the pointer goes (30, -10),
// so (100, 100) becomes (70, 110); inverted, the same move is added and gives (130, 90).
TEST(ZoomImageViewPan, LeftDragMovesTheImageWithThePointer) {
    for (bool invert : {false, true}) {
        auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
        ConfigureAsMainWindow(*view);
        view->SetInvertMousePan(invert);
        view->SetOffset({100, 100});
        SendMouse(*view, QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton);
        ASSERT_TRUE(view->IsPanning());
        // A press of the other button during the drag is ignored.
        SendMouse(*view, QEvent::MouseButtonPress, {200, 150}, Qt::RightButton,
                  Qt::LeftButton | Qt::RightButton);
        EXPECT_FALSE(view->IsSelecting());
        SendMouse(*view, QEvent::MouseMove, {230, 140}, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(view->Offset(), invert ? QPointF(130, 90) : QPointF(70, 110)) << invert;
        // Far beyond the range: the bars clamp.
        SendMouse(*view, QEvent::MouseMove, {5000, 150}, Qt::NoButton, Qt::LeftButton);
        // The same move to the right runs into opposite ends: offset 0 normally, the bar's maximum
        // when inverted.
        EXPECT_EQ(view->Offset().x(), invert ? view->horizontalScrollBar()->maximum() : 0.0);
        SendMouse(*view, QEvent::MouseButtonRelease, {5000, 150}, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(view->IsPanning());
    }
}

TEST(ZoomImageViewPan, StyleSheetsSeeTheDragState) {
    QWidget window;
    // Qt applies a qproperty rule only when the widget is polished, so a new PanOffset shows that
    // the control had its style worked out again when the drag state changed. Two different
    // numbers tell which rule took effect. In a selector the "::" of a class name is written "--".
    window.setStyleSheet(
        "Velloran--ZoomImageView[panning=\"true\"] { qproperty-PanOffset: 7; }"
        "Velloran--ZoomImageView[selecting=\"true\"] { qproperty-PanOffset: 9; }");
    // The window owns the view as its child and deletes it, so there is no delete here.
    V* view = new V(&window);
    view->resize(400, 300);
    ConfigureAsMainWindow(*view);
    view->SetImage(CoordinateImage(1000, 1000));
    window.show();
    QApplication::processEvents();
    // With both properties false neither rule matches, so the control's own value still stands.
    ASSERT_EQ(view->PanOffset(), 20);
    SendMouse(*view, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view->PanOffset(), 7);
    SendMouse(*view, QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
    SendMouse(*view, QEvent::MouseButtonPress, {50, 50}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(view->PanOffset(), 9);
    SendMouse(*view, QEvent::MouseButtonRelease, {50, 50}, Qt::RightButton, Qt::NoButton);
}

// Each condition is tested with the other one met: first AutoPan off in Normal mode, then AutoPan
// on in Fit mode.
TEST(ZoomImageViewPan, NoPanOutsideNormalModeOrWithoutAutoPan) {
    auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
    ConfigureAsMainWindow(*view);
    view->SetAutoPan(false);
    SendMouse(*view, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(view->IsPanning());
    // The release closes the first press, so that the second one starts from a clean button state.
    SendMouse(*view, QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
    view->SetAutoPan(true);
    view->SetSizeMode(V::SizeModes::Fit);
    SendMouse(*view, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(view->IsPanning());
}

TEST(ZoomImageViewPointer, PositionIsTrackedAndResetOnLeave) {
    auto view = ShownView({400, 300}, CoordinateImage(100, 100));
    SendMouse(*view, QEvent::MouseMove, {12, 34}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->PointerPosition(), QPointF(12, 34));
    // The leave event goes to the viewport, the same widget that gets the mouse events. (-1, -1)
    // lies outside it and so cannot be mistaken for a real position.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->viewport(), &leave);
    EXPECT_EQ(view->PointerPosition(), QPointF(-1, -1));
}

struct WheelCase {
    const char* name;
    V::MouseWheelZoomBehaviours behaviour;
    QPointF notches;
    Qt::KeyboardModifiers modifiers;
    int startZoom;
    int zoom;
    // Compared only when the zoom stays the same; rows that change the zoom leave it empty.
    QPointF offset;
    bool accepted;
};

class ZoomImageViewWheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(ZoomImageViewWheel, Wheel) {
    const WheelCase& c = GetParam();
    // Image 1000 x 1000 in a 400 x 300 control: both bars show at zoom 100.
    auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
    view->SetZoomWithMouseWheelBehaviour(c.behaviour);
    view->SetZoomLevels(kWindowLevels);
    view->SetZoom(c.startZoom);
    view->SetOffset({100, 100});
    // Each row has a new view, so this is its first wheel event and there is no earlier step for
    // the debounce to measure from.
    bool accepted = SendWheel(*view, {0, 0}, c.notches, c.modifiers, 1000);
    EXPECT_EQ(view->Zoom(), c.zoom) << c.name;
    EXPECT_EQ(accepted, c.accepted) << c.name;
    // A zoom step also moves the offset to hold the pixel under the pointer, so the offset tells
    // about scrolling only when the zoom did not change.
    if (c.zoom == c.startZoom) {
        EXPECT_EQ(view->Offset(), c.offset) << c.name;
    }
}

const Qt::KeyboardModifiers kNone = Qt::NoModifier;
const Qt::KeyboardModifiers kAlt = Qt::AltModifier;
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;
using B = V::MouseWheelZoomBehaviours;

// Native zoom adds 100 per notch, so half a notch leads from 100 to 150 or 50. Scrolling moves 100
// per notch and 50 with Alt held, against the sign of the notch: -1 with Ctrl takes y from 100 to
// 200. At the top level the event is still accepted, while with no zoom behaviour it is left
// unhandled.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoomImageViewWheel,
    ::testing::Values(
        WheelCase{"native up", B::ZoomNativeAltLevels, {0, 1}, kNone, 100, 200, {}, true},
        WheelCase{"native half", B::ZoomNativeAltLevels, {0, 0.5}, kNone, 100, 150, {}, true},
        WheelCase{"native down", B::ZoomNativeAltLevels, {0, -0.5}, kNone, 100, 50, {}, true},
        WheelCase{"alt levels", B::ZoomNativeAltLevels, {0, 1}, kAlt, 100, 150, {}, true},
        WheelCase{"window levels", B::ZoomLevelsAltNative, {0, -1}, kNone, 100, 70, {}, true},
        WheelCase{
            "window top level", B::ZoomLevelsAltNative, {0, 1}, kNone, 500, 500, {100, 100}, true},
        WheelCase{"window alt native", B::ZoomLevelsAltNative, {0, 1}, kAlt, 100, 200, {}, true},
        WheelCase{
            "ctrl scrolls", B::ZoomNativeAltLevels, {0, -1}, kCtrl, 100, 100, {100, 200}, true},
        WheelCase{"ctrl alt scrolls less",
                  B::ZoomNativeAltLevels,
                  {0, 1},
                  kCtrlAlt,
                  100,
                  100,
                  {100, 50},
                  true},
        WheelCase{"horizontal", B::ZoomNativeAltLevels, {1, 0}, kNone, 100, 100, {0, 100}, true},
        WheelCase{
            "horizontal alt", B::ZoomNativeAltLevels, {-1, 0}, kAlt, 100, 100, {150, 100}, true},
        WheelCase{"no zoom behaviour", B::None, {0, 1}, kNone, 100, 100, {100, 100}, false}));

// The step at 5010 comes 10 ms after the last one that counted and is dropped; the step at 5020
// comes 20 ms after it and passes. Were 5010 the new reference, 5020 would be dropped as well.
TEST(ZoomImageViewWheelRules, DebounceDropsCloseSteps) {
    auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
    EXPECT_TRUE(SendWheel(*view, {0, 0}, {0, 1}, kNone, 5000));
    EXPECT_EQ(view->Zoom(), 200);
    // A dropped step is still accepted, so Qt does not pass it on to the parent widget.
    EXPECT_TRUE(SendWheel(*view, {0, 0}, {0, 1}, kNone, 5010));
    EXPECT_EQ(view->Zoom(), 200);
    // The dropped step did not move the reference time.
    EXPECT_TRUE(SendWheel(*view, {0, 0}, {0, 1}, kNone, 5020));
    EXPECT_EQ(view->Zoom(), 300);
    // With an interval of 0 even a step 1 ms later counts.
    view->SetZoomWithMouseWheelDebounceMilliseconds(0);
    EXPECT_TRUE(SendWheel(*view, {0, 0}, {0, 1}, kNone, 5021));
    EXPECT_EQ(view->Zoom(), 400);
}

// One view goes through all the steps, so each expected zoom builds on the one before. The events
// lie a second apart to keep the debounce out of it.
TEST(ZoomImageViewWheelRules, ModifiersBarsAndTinyDeltas) {
    auto view = ShownView({400, 300}, CoordinateImage(100, 100));  // no bars
    // Ctrl+wheel with no vertical bar: nothing, unhandled, and no zoom.
    EXPECT_FALSE(SendWheel(*view, {0, 0}, {0, 1}, kCtrl, 1000));
    EXPECT_EQ(view->Zoom(), 100);
    // A horizontal part without a bar does not stop the vertical part.
    EXPECT_TRUE(SendWheel(*view, {0, 0}, {1, 1}, kNone, 2000));
    EXPECT_EQ(view->Zoom(), 200);
    // Truncated to zero: handled, but nothing changes.
    NameRecorder recorder(*view);
    // This is a single angle unit, worth 100 / 120 of a percent in native zoom, which truncates to
    // 0.
    EXPECT_TRUE(SendWheel(*view, {0, 0}, {0, 1.0 / 120}, kNone, 3000));
    EXPECT_EQ(view->Zoom(), 200);
    EXPECT_TRUE(recorder.names.isEmpty());
    // A required zoom modifier; strict means exactly it.
    view->SetVerticalScrollWithMouseWheelKeyModifier(std::nullopt);
    // The scroll modifier is cleared first because Ctrl scrolls by default, and the Shift+Ctrl
    // events below are meant for the zoom.
    view->SetZoomWithMouseWheelKeyModifier(Qt::ShiftModifier);
    EXPECT_FALSE(SendWheel(*view, {0, 0}, {0, 1}, kNone, 4000));
    EXPECT_TRUE(SendWheel(*view, {0, 0}, {0, 1}, Qt::ShiftModifier | Qt::ControlModifier, 5000));
    EXPECT_EQ(view->Zoom(), 300);
    view->SetZoomWithMouseWheelStrictKeyModifier(true);
    // Shift+Ctrl contains Shift and was enough a moment ago; under the strict rule the extra Ctrl
    // rules it out.
    EXPECT_FALSE(SendWheel(*view, {0, 0}, {0, 1}, Qt::ShiftModifier | Qt::ControlModifier, 6000));
    EXPECT_TRUE(SendWheel(*view, {0, 0}, {0, 1}, Qt::ShiftModifier, 7000));
    EXPECT_EQ(view->Zoom(), 400);
    // Outside Normal mode the wheel is ignored.
    view->SetSizeMode(V::SizeModes::Fit);
    EXPECT_FALSE(SendWheel(*view, {0, 0}, {0, 1}, Qt::ShiftModifier, 8000));
}

// With the offset at (100, 100) the pointer at (120, 80) is over image point (220, 180). To keep
// it there at 200 the offset has to become (320, 280), that is 220 * 2 - 120 and 180 * 2 - 80.
TEST(ZoomImageViewWheelRules, ZoomKeepsThePixelUnderThePointer) {
    auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
    view->SetOffset({100, 100});
    const QPointF pointer(120, 80);
    QPointF before = view->PointToImage(pointer, true);
    SendWheel(*view, pointer, {0, 1}, kNone, 1000);
    EXPECT_EQ(view->Zoom(), 200);
    QPointF after = view->PointToImage(pointer, false);
    EXPECT_NEAR(after.x(), before.x(), 0.5);
    EXPECT_NEAR(after.y(), before.y(), 0.5);
}

TEST(ZoomImageViewWheelRules, MarginBesideACentredImageAnchorsAtTheTopLeft) {
    auto view = ShownView({600, 400}, CoordinateImage(200, 100));
    // The image is centred at (200, 150), so (10, 10) has no image pixel under it to hold. Four
    // notches add 400 and make the image 1000 x 500, larger than the control, and the view must
    // then start at its corner.
    SendWheel(*view, {10, 10}, {0, 4}, kNone, 1000);
    EXPECT_EQ(view->Zoom(), 500);
    EXPECT_EQ(view->Offset(), QPointF(0, 0));
}

// With Alt held on "xcb" or a "wayland" platform the two axes change places, so (120, 0) becomes
// one vertical notch. "offscreen" keeps them, and so does "xcb" without Alt.
TEST(ZoomImageViewWheelRules, PlatformAltSwapIsUndone) {
    EXPECT_EQ(WheelDeltaInNotches({120, 0}, {}, Qt::AltModifier, "xcb"), QPointF(0, 1));
    EXPECT_EQ(WheelDeltaInNotches({0, 240}, {}, Qt::AltModifier, "wayland-egl"), QPointF(2, 0));
    EXPECT_EQ(WheelDeltaInNotches({120, 0}, {}, Qt::AltModifier, "offscreen"), QPointF(1, 0));
    EXPECT_EQ(WheelDeltaInNotches({0, -120}, {}, Qt::NoModifier, "xcb"), QPointF(0, -1));
    // With no angle delta the second delta is used, also at 120 to a notch: 60 gives 0.5.
    EXPECT_EQ(WheelDeltaInNotches({}, {0, 60}, Qt::NoModifier, "xcb"), QPointF(0, 0.5));
}

// One press moves PanOffset 20 times 200 %, which is 40.
TEST(ZoomImageViewKeys, ArrowsPanByPanOffsetTimesZoom) {
    auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
    view->SetZoom(200);
    view->SetOffset({100, 100});
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QPointF offset;
        bool accepted;
    };
    // The rows share one view and build on each other: right, down, left and up lead round to
    // (100, 100), and the last two rows must leave it there.
    const Case cases[] = {
        {Qt::Key_Right, kNone, {140, 100}, true},
        {Qt::Key_Down, kNone, {140, 140}, true},
        {Qt::Key_Left, kNone, {100, 140}, true},
        {Qt::Key_Up, kNone, {100, 100}, true},
        {Qt::Key_Right, Qt::ShiftModifier, {100, 100}, false},
        {Qt::Key_A, kNone, {100, 100}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendKey(*view, QEvent::KeyPress, c.key, c.modifiers), c.accepted) << c.key;
        EXPECT_EQ(view->Offset(), c.offset) << c.key;
    }
    // The table has just shown that A does nothing, so the move from 100 to 60 comes from the new
    // binding.
    view->SetPanLeftKey(Qt::Key_A);
    EXPECT_TRUE(SendKey(*view, QEvent::KeyPress, Qt::Key_A));
    EXPECT_EQ(view->Offset(), QPointF(60, 100));
    view->SetPanWithArrows(false);
    EXPECT_FALSE(SendKey(*view, QEvent::KeyPress, Qt::Key_Right));
    view->SetOffset({0, 0});
    view->SetPanWithArrows(true);
    // A pan key at the edge is still accepted, although the offset cannot move.
    EXPECT_TRUE(SendKey(*view, QEvent::KeyPress, Qt::Key_Left));  // clamped at 0
    EXPECT_EQ(view->Offset(), QPointF(0, 0));
}

// Keys step through the zoom levels, 100 to 150 to 200, and do not add 100 as a native wheel notch
// does. The view is shared, so the order of the steps matters.
TEST(ZoomImageViewKeys, ZoomGestures) {
    auto view = ShownView({400, 300}, CoordinateImage(1000, 1000));
    const Qt::KeyboardModifiers keypad = Qt::ControlModifier | Qt::KeypadModifier;
    EXPECT_TRUE(SendKey(*view, QEvent::KeyPress, Qt::Key_Plus, keypad));
    EXPECT_EQ(view->Zoom(), 150);
    EXPECT_TRUE(SendKey(*view, QEvent::KeyPress, Qt::Key_Plus, kCtrl));
    EXPECT_EQ(view->Zoom(), 200);
    EXPECT_TRUE(SendKey(*view, QEvent::KeyPress, Qt::Key_Minus, keypad));
    EXPECT_EQ(view->Zoom(), 150);
    // The main keyboard's "=+" key on a US layout: Ctrl with "=".
    EXPECT_TRUE(SendKey(*view, QEvent::KeyPress, Qt::Key_Equal, kCtrl));
    EXPECT_EQ(view->Zoom(), 200);
    EXPECT_TRUE(SendKey(*view, QEvent::KeyPress, Qt::Key_Minus, kCtrl));
    EXPECT_EQ(view->Zoom(), 150);
    // Without Ctrl the key stays unaccepted, which leaves it free for other handlers.
    EXPECT_FALSE(SendKey(*view, QEvent::KeyPress, Qt::Key_Equal, Qt::NoModifier));
    EXPECT_EQ(view->Zoom(), 150);
    // Gestures match exactly: an extra Shift is not Ctrl+Plus.
    EXPECT_FALSE(SendKey(*view, QEvent::KeyPress, Qt::Key_Plus, kCtrl | Qt::ShiftModifier));
    EXPECT_EQ(view->Zoom(), 150);
    // Zoom to 100 and to fit act on release.
    EXPECT_TRUE(SendKey(*view, QEvent::KeyRelease, Qt::Key_0, kCtrl));
    EXPECT_EQ(view->Zoom(), 100);
    // The zoom is already 100, so there is nothing to do and the key is not accepted.
    EXPECT_FALSE(SendKey(*view, QEvent::KeyRelease, Qt::Key_0, kCtrl));
    EXPECT_TRUE(SendKey(*view, QEvent::KeyRelease, Qt::Key_0, kCtrlAlt | Qt::KeypadModifier));
    EXPECT_EQ(view->Zoom(), view->ZoomLevelToFit());
    EXPECT_TRUE(SendKey(*view, QEvent::KeyRelease, Qt::Key_0, keypad));
    EXPECT_EQ(view->Zoom(), 100);
    // Not in Fit mode.
    view->SetSizeMode(V::SizeModes::Fit);
    EXPECT_FALSE(SendKey(*view, QEvent::KeyPress, Qt::Key_Plus, kCtrl));
    EXPECT_EQ(view->Zoom(), 100);
}

TEST(ZoomImageViewKeys, ZoomInKeepsTheCentre) {
    auto view = ShownView({600, 600}, CoordinateImage(1000, 1000));
    // Scroll bars take room from the control, so the viewport is brought to exactly 500 x 500; the
    // expected offset depends on that size.
    SetViewportSize(*view, {500, 500});
    view->SetZoomLevels({100, 200});
    SendKey(*view, QEvent::KeyPress, Qt::Key_Plus, kCtrl);
    EXPECT_EQ(view->Zoom(), 200);
    // The centre shows image point (250, 250) at 100. At 200 that point lies at 500, and 500 less
    // half the viewport, 250, gives the offset.
    EXPECT_EQ(view->Offset(), QPointF(250, 250));
}

// A touch flick pans the page, and the page coasts on after the finger has left.
TEST(ZoomImageViewTouch, AFlickPansAndCoastsWithInertia) {
    // The image is far larger than the control, so the drag of (200, 120) ends well short of the
    // range and leaves room to coast.
    auto view = ShownView({400, 300}, CoordinateImage(4000, 4000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Static, so that a repeated run in the same process uses the one device again.
    static QPointingDevice* screen = QTest::createTouchDevice();
    QWidget* target = view->viewport();
    const QPoint start(300, 200);
    QTest::touchEvent(target, screen).press(0, start, target);
    for (int step = 1; step <= 8; ++step) {
        // The pauses spread the moves over time, from which the scroller works out the speed of
        // the flick.
        QTest::qWait(10);
        QTest::touchEvent(target, screen).move(0, start - QPoint(step * 25, step * 15), target);
    }
    // The release is at the point of the last move, 8 * 25 and 8 * 15 from the start, so it adds
    // no movement of its own.
    QTest::touchEvent(target, screen).release(0, start - QPoint(200, 120), target);
    const QPointF atRelease = view->Offset();
    EXPECT_GT(atRelease.x(), 0) << "the page follows the finger";
    EXPECT_GT(atRelease.y(), 0);

    // The wait runs the event loop, which the scroller needs to go on. No touch is sent any more,
    // so a larger offset can only come from inertia.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QPointF coasted = view->Offset();
            return coasted.x() > atRelease.x() && coasted.y() > atRelease.y();
        },
        5000))
        << "inertia carries it on";
    // And it comes to rest.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QScroller::scroller(target)->state() == QScroller::Inactive; }, 5000));
    // An inactive scroller has to mean a still page, so the offset is read again after a further
    // 100 ms.
    const QPointF rest = view->Offset();
    QTest::qWait(100);
    EXPECT_EQ(view->Offset(), rest);
}

}  // namespace
}  // namespace Velloran
