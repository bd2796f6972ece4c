// Wheel, mouse and keyboard input: wheel zoom and scroll, panning, rectangle selection,
// zoom gestures and arrow-key panning.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "imageview/ZoomImageView.h"

namespace Velloran {
namespace {

// Turns wheel, mouse and key events into changes of zoom, scroll offset, selection and pan state.
// The wheel, press, move and key press handlers first mark the event ignored and accept it once it
// is used, so that unused input can go on to the parent. A drag runs through three handlers: the
// press stores _pressPoint and switches on panning or selecting, each move is measured from that
// stored point, and the release switches both off. Wheel and key actions need an image and the
// Normal size mode.
constexpr Qt::KeyboardModifiers kGestureModifiers =
    Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier;

// Extra held keys do not matter: Ctrl+Shift satisfies Ctrl, and an empty requirement is met by
// anything.
bool Includes(Qt::KeyboardModifiers held, Qt::KeyboardModifiers required) {
    return (held & required) == required;
}

// Converting NaN or an out-of-range double to int is undefined behaviour, so NaN becomes 0 and
// large values stop at the int limits. Fractions are cut towards zero: -49.9 becomes -49.
int SaturatingInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    value = std::trunc(value);
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

int SaturatingAdd(int a, int b) {
    // Summed in a wider type because int overflow is undefined, then clamped back into range.
    long long sum = static_cast<long long>(a) + b;
    return static_cast<int>(std::clamp<long long>(sum, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

}  // namespace

bool ZoomImageView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) {
        // The leave event is consumed here and does not reach the base class.
        ViewPortOnPointerExited();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ZoomImageView::wheelEvent(QWheelEvent* event) {
    event->ignore();
    // Qt must not see an exception escape an event handler.
    try {
        ViewPortOnPointerWheelChanged(event);
    } catch (const std::exception&) {
        // The exception may come after the event was accepted, so the mark is set back.
        event->ignore();
    }
}

// Tries horizontal scrolling, then vertical scrolling, then zooming. Horizontal scrolling does not
// end the call, so a diagonal movement can also act vertically; a held vertical scroll modifier
// does end it and so takes precedence over zooming.
void ZoomImageView::ViewPortOnPointerWheelChanged(QWheelEvent* event) {
    if (_image.isNull() || _sizeMode != SizeModes::Normal) {
        return;
    }
    // Drops flags such as the keypad one, which would make the strict comparison below fail.
    const Qt::KeyboardModifiers held = event->modifiers() & kGestureModifiers;
    const bool alt = held.testFlag(Qt::AltModifier);
    const QPointF delta = WheelDeltaInNotches(event->angleDelta(), event->pixelDelta(),
                                              event->modifiers(), QGuiApplication::platformName());

    if (delta.x() != 0 && IsHorizontalBarVisible()) {
        int factor = alt ? _hScrollAltFactor : _hScrollFactor;
        if (factor != 0) {
            // A positive delta lowers the offset: from 200, with factor 50 and a delta of 1, it
            // goes to 150.
            SetOffset(QPointF(_offset.x() - factor * delta.x(), _offset.y()));
            event->accept();
        }
    }
    if (delta.y() == 0) {
        return;
    }
    // With no modifier set this branch is off. A modifier set to "none" matches whatever is held,
    // so zooming is then never reached. Without a vertical bar the event stays unaccepted here,
    // but still does not zoom.
    if (_vScrollModifier && Includes(held, *_vScrollModifier)) {
        if (IsVerticalBarVisible()) {
            int factor = alt ? _vScrollAltFactor : _vScrollFactor;
            if (factor != 0) {
                SetOffset(QPointF(_offset.x(), _offset.y() - factor * delta.y()));
            }
            event->accept();
        }
        return;
    }
    if (_wheelZoomBehaviour == MouseWheelZoomBehaviours::None) {
        return;
    }
    // Strict mode wants exactly the configured keys. If Ctrl is configured, Ctrl+Alt gets through
    // only in the loose mode, which matters for the behaviours that switch on Alt.
    if (_wheelZoomStrictModifier ? held != _wheelZoomModifier
                                 : !Includes(held, _wheelZoomModifier)) {
        return;
    }
    // Accepted ahead of the debounce test, so that a dropped wheel step does not scroll the parent
    // instead.
    event->accept();

    const std::uint64_t timestamp = event->timestamp();
    // With 50 ms and a last zoom at 1000, an event at 1030 is dropped and one at 1050 passes.
    // Dropped events do not move the stored time, so steady scrolling still zooms at intervals.
    if (_wheelZoomDebounceMs > 0 &&
        timestamp - _lastWheelZoomTime < static_cast<std::uint64_t>(_wheelZoomDebounceMs)) {
        return;
    }
    bool levels = false;
    switch (_wheelZoomBehaviour) {
        case MouseWheelZoomBehaviours::ZoomNative:
            levels = false;
            break;
        case MouseWheelZoomBehaviours::ZoomNativeAltLevels:
            levels = alt;
            break;
        case MouseWheelZoomBehaviours::ZoomLevels:
            levels = true;
            break;
        case MouseWheelZoomBehaviours::ZoomLevelsAltNative:
            levels = !alt;
            break;
        default:
            return;
    }
    // Level zoom uses only the direction of the delta. Native zoom also uses its size: a delta of
    // 0.25 takes a zoom of 100 to 125.
    const int zoom = levels
                         ? GetZoomLevel(delta.y() > 0 ? ZoomActions::ZoomIn : ZoomActions::ZoomOut)
                         : SaturatingAdd(_zoom, SaturatingInt(delta.y() * 100));
    SetZoom(zoom, true, event->position());
    // Stored only after SetZoom returns, so a zoom that throws does not start a new debounce
    // period.
    _lastWheelZoomTime = timestamp;
}

void ZoomImageView::mousePressEvent(QMouseEvent* event) {
    event->ignore();
    ViewPortOnPointerPressed(event);
}

void ZoomImageView::ViewPortOnPointerPressed(QMouseEvent* event) {
    // A second button pressed during a drag must not restart it or move its start point.
    if (_isPanning || _isSelecting || _image.isNull()) {
        return;
    }
    const QPointF point = viewport()->mapTo(this, event->position());
    // These are all buttons now held, not just the one that caused the event.
    const Qt::MouseButtons down = event->buttons();
    const bool left = down.testFlag(Qt::LeftButton);
    const bool middle = down.testFlag(Qt::MiddleButton);
    const bool right = down.testFlag(Qt::RightButton);
    auto anyIn = [&](MouseButtons set) {
        return (left && set.testFlag(MouseButton::LeftButton)) ||
               (middle && set.testFlag(MouseButton::MiddleButton)) ||
               (right && set.testFlag(MouseButton::RightButton));
    };
    const bool canPan = _autoPan && _sizeMode == SizeModes::Normal;

    bool startSelecting = false;
    bool startPanning = false;
    switch (_selectionMode) {
        case SelectionModes::Rectangle:
            if (!anyIn(_selectWithMouseButtons)) {
                return;
            }
            startSelecting = true;
            break;
        case SelectionModes::RectangleAndPan: {
            // Select and pan can share this mode only if both button sets are filled and have no
            // button in common; otherwise neither starts.
            const bool disjoint =
                _selectWithMouseButtons != MouseButton::None &&
                _panWithMouseButtons != MouseButton::None &&
                (_selectWithMouseButtons & _panWithMouseButtons) == MouseButton::None;
            if (disjoint) {
                // With several buttons held, one decides, in the order left, middle, right.
                MouseButton first = left     ? MouseButton::LeftButton
                                    : middle ? MouseButton::MiddleButton
                                    : right  ? MouseButton::RightButton
                                             : MouseButton::None;
                if (first != MouseButton::None && _selectWithMouseButtons.testFlag(first)) {
                    startSelecting = true;
                } else if (first != MouseButton::None && _panWithMouseButtons.testFlag(first) &&
                           canPan) {
                    startPanning = true;
                }
            }
            break;
        }
        case SelectionModes::Pan:
            if (!anyIn(_panWithMouseButtons) || !canPan) {
                return;
            }
            startPanning = true;
            break;
        default:
            break;
    }
    // Stored ahead of the setters below, so that the start point is in place when their signals go
    // out.
    if (point.x() <= viewport()->width() && point.y() <= viewport()->height()) {
        _pressPoint = point;
    }
    if (startSelecting) {
        SetIsSelecting(true);
    }
    if (startPanning) {
        // Also saves the current offset in _panStartOffset, from which the move handler
        // calculates.
        SetIsPanning(true);
    }
    // Presses that start nothing (the back and forward buttons, say) go on to the window.
    if (startSelecting || startPanning) {
        event->accept();
    }
}

void ZoomImageView::mouseMoveEvent(QMouseEvent* event) {
    event->ignore();
    ViewPortOnPointerMoved(event);
}

void ZoomImageView::ViewPortOnPointerMoved(QMouseEvent* event) {
    const QPointF point = event->position();
    SetPointerPosition(point);
    if (_isPanning) {
        // Measured from the start of the drag rather than the last event, so errors do not add up.
        // A press at 100 and a pointer at 80 raise the offset by 20, which makes the image follow
        // the pointer; inverted panning lowers it by 20.
        const QPointF moved = _pressPoint - point;
        SetOffset(_invertMousePan ? _panStartOffset - moved : _panStartOffset + moved);
        event->accept();
        return;
    }
    if (_isSelecting) {
        const double x = std::min(point.x(), static_cast<double>(viewport()->width()));
        const double y = std::min(point.y(), static_cast<double>(viewport()->height()));
        double left = std::min(_pressPoint.x(), x);
        double top = std::min(_pressPoint.y(), y);
        double width = std::abs(_pressPoint.x() - x);
        double height = std::abs(_pressPoint.y() - y);
        const QRectF imageRect = GetImageViewPort();
        const double factor = ZoomFactor();
        // The same conversion as PointToImage without its bounds: a drag from 50 to 150 with
        // rectangle x 10, offset 30 and factor 2 starts at (50 - 10 + 30) / 2 = 35 and is 50 wide.
        // Position shifts cancel out in the size, which is only divided.
        left = (left - imageRect.x() + _offset.x()) / factor;
        top = (top - imageRect.y() + _offset.y()) / factor;
        width /= factor;
        height /= factor;
        // A drag with no area, or one wholly outside the image, keeps the previous selection.
        if (width > 0 && height > 0) {
            const QRectF clipped = FitRectangle(QRectF(left, top, width, height));
            if (clipped.width() > 0 && clipped.height() > 0) {
                SetSelectionRegion(clipped);
            }
        }
        event->accept();
        return;
    }
    TriggerRender(true);
}

void ZoomImageView::ViewPortOnPointerExited() {
    // Negative coordinates mean that no pointer is present; Render then leaves the tracker out.
    SetPointerPosition(QPointF(-1, -1));
    TriggerRender(true);
}

void ZoomImageView::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    // Read before the setters clear both flags. The release of any button ends the drag.
    const bool wasDragging = _isPanning || _isSelecting;
    SetIsPanning(false);
    SetIsSelecting(false);
    if (wasDragging) {
        event->accept();
    }
}

bool ZoomImageView::MatchesGesture(const KeyGestures& gestures, const QKeyEvent* event) const {
    // The group switch flag is removed because it would otherwise stop an equal key combination
    // from matching.
    const QKeyCombination pressed(event->modifiers() & ~Qt::GroupSwitchModifier,
                                  static_cast<Qt::Key>(event->key()));
    return std::any_of(gestures.begin(), gestures.end(), [&](const QKeySequence& gesture) {
        // Only gestures of a single key combination can match; sequences of several are passed
        // over.
        return gesture.count() == 1 && gesture[0] == pressed;
    });
}

void ZoomImageView::keyPressEvent(QKeyEvent* event) {
    event->ignore();
    if (_image.isNull() || _sizeMode != SizeModes::Normal) {
        return;
    }
    try {
        if (MatchesGesture(_zoomInGestures, event)) {
            SetZoom(GetZoomLevel(ZoomActions::ZoomIn), true);
            event->accept();
            return;
        }
        if (MatchesGesture(_zoomOutGestures, event)) {
            SetZoom(GetZoomLevel(ZoomActions::ZoomOut), true);
            event->accept();
            return;
        }
    } catch (const std::exception&) {
        // A failed zoom still counts as a used key, so the parent does not act on it as well.
        event->accept();
        return;
    }
    // Panning works only without modifiers. The keypad flag is not in the mask, so arrows on the
    // keypad pan too.
    if ((event->modifiers() & kGestureModifiers) != Qt::NoModifier) {
        return;
    }
    const int key = event->key();
    auto is = [key](std::optional<Qt::Key> extra) { return extra && *extra == key; };
    const bool arrows = _panWithArrows;
    // The step is set in image pixels and the offset is in zoomed ones: 10 at factor 2 moves by
    // 20.
    const double step = _panOffset * ZoomFactor();
    if ((arrows && key == Qt::Key_Left) || is(_panLeftKey)) {
        SetOffset(QPointF(_offset.x() - step, _offset.y()));
    } else if ((arrows && key == Qt::Key_Up) || is(_panUpKey)) {
        SetOffset(QPointF(_offset.x(), _offset.y() - step));
    } else if ((arrows && key == Qt::Key_Right) || is(_panRightKey)) {
        SetOffset(QPointF(_offset.x() + step, _offset.y()));
    } else if ((arrows && key == Qt::Key_Down) || is(_panDownKey)) {
        SetOffset(QPointF(_offset.x(), _offset.y() + step));
    } else {
        return;
    }
    event->accept();
}

void ZoomImageView::keyReleaseEvent(QKeyEvent* event) {
    QAbstractScrollArea::keyReleaseEvent(event);
    if (_image.isNull() || _sizeMode != SizeModes::Normal) {
        return;
    }
    try {
        // At a zoom of exactly 100 this test is skipped, so a gesture found in both lists switches
        // between 100 and the fitted zoom.
        if (_zoom != 100 && MatchesGesture(_zoomTo100Gestures, event)) {
            SetZoom(100);
            event->accept();
            return;
        }
        if (MatchesGesture(_zoomToFitGestures, event)) {
            SetZoom(ZoomLevelToFit());
            event->accept();
        }
    } catch (const std::exception&) {
        event->accept();
    }
}

}  // namespace Velloran
