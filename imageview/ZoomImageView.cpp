// Construction, the zoom model, scrolling, life cycle and the theme colours.
#include "imageview/ZoomImageView.h"

#include <QEvent>
#include <QMetaEnum>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>
#include <QScroller>
#include <QScrollerProperties>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Velloran {
namespace {

// Checkerboard colours of the light and dark theme (first cell, second cell).
const QColor kLightGrid(0xFF, 0xFF, 0xFF);
const QColor kLightGridAlternate(0xDC, 0xDC, 0xDC);
const QColor kDarkGrid(0x26, 0x32, 0x38);
const QColor kDarkGridAlternate(0x1E, 0x1E, 0x1E);

// Bars hold whole units: round up so the last fraction of the image stays reachable.
// A bar's range is an int: huge zooms of big images saturate rather than overflow.
int BarMaximum(double maximum) {
    return static_cast<int>(
        std::min(std::ceil(maximum - 1e-6), static_cast<double>(std::numeric_limits<int>::max())));
}

// Rounds to the nearest unit, so an offset of 12.4 shows as 12 on the bar while _offset keeps the
// fraction. The limit comes before the cast because casting a double beyond the range of int is
// undefined.
int BarValue(double offset) {
    return static_cast<int>(
        std::min(std::round(offset), static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

// The bars are set up before their signals are connected, so the ranges given here don't reach
// OnScrollBarValueChanged. The last calls apply colours, opacity and bar policies directly,
// because OnPropertyChanged does nothing until the view is loaded. UpdateViewportOpacity has its
// own call since ApplyThemeColors reaches it only when a colour changed.
ZoomImageView::ZoomImageView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(0, 0, 0, 0);
    setFocusPolicy(Qt::StrongFocus);

    viewport()->setObjectName(QStringLiteral("PART_ContentPresenter"));
    viewport()->setAutoFillBackground(false);
    // Without tracking, Qt delivers mouse moves only while a button is held.
    viewport()->setMouseTracking(true);
    // Right drags select: keep every right-button event here rather than opening a menu.
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    horizontalScrollBar()->setObjectName(QStringLiteral("PART_HorizontalScrollBar"));
    verticalScrollBar()->setObjectName(QStringLiteral("PART_VerticalScrollBar"));
    // An empty range keeps as-needed bars hidden until UpdateViewPort has an image to measure.
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);

    // The corner between the bars shows the control's own surface through it.
    _separator = new QWidget(this);
    _separator->setObjectName(QStringLiteral("PART_ScrollBarsSeparator"));
    _separator->setAutoFillBackground(false);
    _separator->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCornerWidget(_separator);

    // Touch pan with inertia: a flick coasts to a stop. QScroller moves the scroll bars
    // through the scroll area's own ScrollPrepare and Scroll events, so the offset follows.
    QScroller::grabGesture(viewport(), QScroller::TouchGesture);
    // Overshoot is off on both axes because offsets stay between 0 and _maxOffset: a flick stops
    // at the edge instead of pulling the image past it.
    QScrollerProperties inertia = QScroller::scroller(viewport())->scrollerProperties();
    inertia.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0.0);
    inertia.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.0);
    inertia.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                            QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    inertia.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                            QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    QScroller::scroller(viewport())->setScrollerProperties(inertia);

    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { OnScrollBarValueChanged(Qt::Horizontal, value); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { OnScrollBarValueChanged(Qt::Vertical, value); });

    // The main keyboard's "=+" key: Key_Plus where "+" is its unshifted sign, Key_Equal on a
    // US layout, where the user presses Ctrl with "=" to zoom in.
    _zoomInGestures = {QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus),
                       QKeySequence(Qt::ControlModifier | Qt::Key_Plus),
                       QKeySequence(Qt::ControlModifier | Qt::Key_Equal)};
    _zoomOutGestures = {QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Minus),
                        QKeySequence(Qt::ControlModifier | Qt::Key_Minus)};
    _zoomTo100Gestures = {QKeySequence(Qt::ControlModifier | Qt::Key_0),
                          QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_0)};
    _zoomToFitGestures = {
        QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_0),
        QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier | Qt::Key_0)};

    _gridColor = QBrush(kLightGridAlternate);
    _gridColorAlternate = QBrush(kLightGrid);
    ApplyThemeColors();
    UpdateViewportOpacity();
    SizeModeChanged();
}

ZoomImageView::~ZoomImageView() = default;

// --- notifications ------------------------------------------------------------------------

void ZoomImageView::RaisePropertyChanged(const QString& propertyName) {
    emit PropertyChanged(propertyName);
}

// Turns a changed property into new ranges, a redraw and notifications. Before loading it returns
// at once, so setters may run in any order until then; OnLoaded catches up on ranges and fit.
// Ranges are updated before the notifications, so a listener that reads the view back sees the new
// state.
void ZoomImageView::OnPropertyChanged(Property property) {
    if (!_isLoaded) {
        return;
    }
    switch (property) {
        case Property::Image:
            UpdateViewPort();
            if (_image.isNull()) {
                // The all-zero rectangle is what HaveSelection treats as no selection.
                SetSelectionRegion(QRectF(0, 0, 0, 0));
            } else {
                // May call SetZoom and so come back in here with Property::Zoom before the image
                // notifications go out.
                ApplyFitRules();
            }
            TriggerRender();
            for (const char* name :
                 {"ImageAsWriteableBitmap", "IsImageLoaded", "ScaledImageWidth",
                  "ScaledImageHeight", "ScaledImageSize", "Extent", "ZoomLevelToFit"}) {
                RaisePropertyChanged(QString::fromLatin1(name));
            }
            break;
        case Property::SizeMode:
            // The policies go first: they can show or hide bars and so change the viewport that
            // UpdateViewPort measures.
            SizeModeChanged();
            // Back in Normal mode the ranges must fit the image again, not stay at zero.
            UpdateViewPort();
            TriggerRender();
            RaisePropertyChanged(QStringLiteral("IsHorizontalBarVisible"));
            RaisePropertyChanged(QStringLiteral("IsVerticalBarVisible"));
            break;
        case Property::Zoom:
            UpdateViewPort();
            TriggerRender();
            for (const char* name :
                 {"IsHorizontalBarVisible", "IsVerticalBarVisible", "IsActualSize", "ZoomFactor",
                  "ScaledImageWidth", "ScaledImageHeight", "ScaledImageSize", "Extent"}) {
                RaisePropertyChanged(QString::fromLatin1(name));
            }
            break;
        case Property::Padding:
            UpdateViewPort();
            TriggerRender();
            break;
        case Property::GridBrush:
            // The brush is cached; dropping it keeps the next paint from using the old one.
            _gridBrush.reset();
            TriggerRender();
            break;
        case Property::PixelGridColor:
            _pixelGridPen.reset();
            break;
        case Property::SelectionColor:
            _selectionPen.reset();
            break;
        case Property::Overlay:
        case Property::Render:
            TriggerRender();
            break;
    }
}

// --- zoom -----------------------------------------------------------------------------------

void ZoomImageView::SetZoom(int value) {
    int lower = _minZoom;
    // The fit level can only raise the lower limit: with a minimum of 20 and a fit level of 45, a
    // request for 30 ends at 45.
    if (_constrainZoomOutToFitLevel) {
        lower = std::max(_minZoom, ZoomLevelToFit());
    }
    int upper = _maxZoom;
    // std::clamp requires lower <= upper, so contradictory limits are thrown before it runs. A fit
    // level above _maxZoom counts as such a conflict while the constraint is on.
    if (lower > upper) {
        throw std::invalid_argument("zoom minimum " + std::to_string(lower) +
                                    " is greater than maximum " + std::to_string(upper));
    }
    value = std::clamp(value, lower, upper);
    if (value == _zoom) {
        return;
    }
    // The order is visible to listeners: during OldZoomChanged the view still has the old zoom,
    // during ZoomChanged it has the new one, and the scroll ranges follow last, in
    // OnPropertyChanged.
    _oldZoom = _zoom;
    emit OldZoomChanged(_oldZoom);
    _zoom = value;
    emit ZoomChanged(_zoom);
    OnPropertyChanged(Property::Zoom);
}

// Gives the whole percentage at which the image fits on both axes. A 1600 x 900 image in an 800 x
// 600 control has ratios 0.5 and 0.667, so the result is 50. It measures the control and not the
// viewport, so bars that come and go don't alter the level.
int ZoomImageView::ZoomLevelToFit() const {
    if (_image.isNull()) {
        return 100;
    }
    double ratio = 100.0 * std::min(static_cast<double>(width()) / _image.width(),
                                    static_cast<double>(height()) / _image.height());
    // Written as a negation so that NaN is caught along with zero and negative ratios.
    if (!(ratio > 0)) {
        return 100;
    }
    if (ratio >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    // Truncates, so 66.67 becomes 66 and the image doesn't grow past the control.
    return static_cast<int>(ratio);
}

// Only works out the level; the caller has to apply it. The levels for zooming in and out come
// from _zoomLevels relative to the current zoom.
int ZoomImageView::GetZoomLevel(ZoomActions action) const {
    switch (action) {
        case ZoomActions::None:
            return _zoom;
        case ZoomActions::ZoomIn:
            return _zoomLevels.NextZoom(_zoom, 0);
        case ZoomActions::ZoomOut:
            return _zoomLevels.PreviousZoom(_zoom, 0);
        case ZoomActions::ActualSize:
            return 100;
    }
    throw std::out_of_range("action");
}

// Zooms while keeping one spot of the image in place. It notes which image point lies under the
// reference, changes the zoom, then scrolls that point back under it. Without a relativePoint the
// reference is CenterPoint.
void ZoomImageView::SetZoom(int value, bool preservePosition,
                            std::optional<QPointF> relativePoint) {
    QPointF reference = relativePoint.value_or(CenterPoint());
    int old = _zoom;
    // Must come before the next two calls, since both can change how view points map to the image.
    QPointF imagePoint = PointToImage(reference, true);
    RestoreSizeMode();
    SetZoom(value);
    // The limits may have left the zoom as it was, in which case there is nothing to scroll back.
    if (preservePosition && _zoom != old) {
        ScrollTo(imagePoint, reference);
    }
}

// Returns to Normal mode without losing the current zoom: the level is saved first and set again
// afterwards, whatever the mode change did to it.
void ZoomImageView::RestoreSizeMode() {
    if (_sizeMode != SizeModes::Normal) {
        int zoom = _zoom;
        SetSizeMode(SizeModes::Normal);
        SetZoom(zoom);
    }
}

// Automatic fit wins and always moves the zoom to the fit level. The constraint alone only lifts
// it: with a fit level of 45, a zoom of 30 becomes 45 and one of 80 stays.
void ZoomImageView::ApplyFitRules() {
    if (_image.isNull()) {
        return;
    }
    if (_autoZoomToFit) {
        SetZoom(ZoomLevelToFit());
    } else if (_constrainZoomOutToFitLevel && _zoom < ZoomLevelToFit()) {
        SetZoom(ZoomLevelToFit());
    }
}

// --- computed values ------------------------------------------------------------------------

double ZoomImageView::ScaledImageWidth() const {
    return _image.isNull() ? 0.0 : _image.width() * ZoomFactor();
}

double ZoomImageView::ScaledImageHeight() const {
    return _image.isNull() ? 0.0 : _image.height() * ZoomFactor();
}

bool ZoomImageView::IsHorizontalBarVisible() const {
    return !_image.isNull() && _sizeMode == SizeModes::Normal &&
           ScaledImageWidth() > viewport()->width();
}

bool ZoomImageView::IsVerticalBarVisible() const {
    return !_image.isNull() && _sizeMode == SizeModes::Normal &&
           ScaledImageHeight() > viewport()->height();
}

// Only a rectangle with all four values zero means no selection; position counts as well as size.
bool ZoomImageView::HaveSelection() const {
    return _selectionRegion != QRectF(0, 0, 0, 0);
}

QPointF ZoomImageView::CenterPoint() const {
    QRectF rect = GetImageViewPort();
    return {rect.width() / 2.0, rect.height() / 2.0};
}

QSizeF ZoomImageView::Viewport() const {
    return viewport()->size();
}

// At least as large as the viewport on each axis: a 1000 x 400 scaled image in an 800 x 600
// viewport gives 1000 x 600.
QSizeF ZoomImageView::Extent() const {
    QSizeF view = Viewport();
    return {std::max(view.width(), ScaledImageWidth()),
            std::max(view.height(), ScaledImageHeight())};
}

// --- scrolling ------------------------------------------------------------------------------

void ZoomImageView::SetOffset(const QPointF& value) {
    // A coordinate that is NaN or infinite keeps its old value, since clamp would let NaN through.
    // With an offset of (10, 0) and a maximum of 100 on both axes, (NaN, 140) gives (10, 100).
    double x = std::isfinite(value.x()) ? std::clamp(value.x(), 0.0, _maxOffset.x()) : _offset.x();
    double y = std::isfinite(value.y()) ? std::clamp(value.y(), 0.0, _maxOffset.y()) : _offset.y();
    _offset = QPointF(x, y);
    // setValue emits valueChanged at once; the flag makes OnScrollBarValueChanged leave _offset
    // alone, so the fractions just stored aren't replaced by the bars' whole numbers.
    _settingBars = true;
    horizontalScrollBar()->setValue(BarValue(x));
    verticalScrollBar()->setValue(BarValue(y));
    _settingBars = false;
    RaisePropertyChanged(QStringLiteral("Offset"));
    TriggerRender();
}

// Carries a bar movement into _offset, unless SetOffset caused it. A value equal to the rounded
// offset is no movement: with 12.4 stored, 12 changes nothing and 20 stores 20. The clamp is
// needed because the bar's maximum is rounded up, so 101 on the bar may mean 100.2.
void ZoomImageView::OnScrollBarValueChanged(Qt::Orientation orientation, int value) {
    if (!_settingBars) {
        // Moved by the user or clamped by a new range: the bar's whole value wins.
        if (orientation == Qt::Horizontal && value != BarValue(_offset.x())) {
            _offset.setX(std::clamp(static_cast<double>(value), 0.0, _maxOffset.x()));
        } else if (orientation == Qt::Vertical && value != BarValue(_offset.y())) {
            _offset.setY(std::clamp(static_cast<double>(value), 0.0, _maxOffset.y()));
        }
    }
    TriggerRender();
}

void ZoomImageView::scrollContentsBy(int, int) {
    // The whole surface is redrawn from Offset; a blit would move the fixed checkerboard.
    viewport()->update();
}

// Returns whether a pass changed anything. A nested call only marks the work as dirty and returns
// false; the outer call does the work.
bool ZoomImageView::UpdateViewPort() {
    // Changing a bar's range may show or hide it and so resize the viewport, which calls back
    // in here; run again until the ranges fit the final viewport.
    if (_updatingViewPort) {
        _viewPortDirty = true;
        return false;
    }
    _updatingViewPort = true;
    bool changed = false;
    // The limit ends the case where a bar's appearance and disappearance keep causing each other.
    for (int pass = 0; pass < 4; ++pass) {
        _viewPortDirty = false;
        // The call stands left of the || so that it runs in each pass, even after an earlier one
        // reported a change.
        changed = UpdateViewPortOnce() || changed;
        if (!_viewPortDirty) {
            break;
        }
    }
    _updatingViewPort = false;
    return changed;
}

bool ZoomImageView::UpdateViewPortOnce() {
    QScrollBar* hbar = horizontalScrollBar();
    QScrollBar* vbar = verticalScrollBar();
    hbar->setPageStep(std::max(1, viewport()->width()));
    vbar->setPageStep(std::max(1, viewport()->height()));
    // Without an image or outside Normal mode there is nothing to scroll. This branch reports a
    // change even when the values were zero already.
    if (_image.isNull() || _sizeMode != SizeModes::Normal) {
        _maxOffset = QPointF(0, 0);
        _offset = QPointF(0, 0);
        hbar->setMaximum(0);
        vbar->setMaximum(0);
        return true;
    }
    bool changed = false;
    double maxX = std::max(0.0, ScaledImageWidth() - viewport()->width());
    // Differences up to 0.01 are ignored as noise, unless the bar's whole maximum no longer
    // matches. A scaled width of 1000.2 in an 800 wide viewport gives 200.2, and 201 on the bar.
    if (std::abs(maxX - _maxOffset.x()) > 0.01 || hbar->maximum() != BarMaximum(maxX)) {
        // _maxOffset and _offset must be current before setMaximum, which may clamp the bar's
        // value and so call OnScrollBarValueChanged, where both are read.
        _maxOffset.setX(maxX);
        _offset.setX(std::min(_offset.x(), maxX));
        hbar->setMaximum(BarMaximum(maxX));
        changed = true;
    }
    // Reads the viewport only now, because the horizontal bar may just have appeared and taken
    // some of its height.
    double maxY = std::max(0.0, ScaledImageHeight() - viewport()->height());
    if (std::abs(maxY - _maxOffset.y()) > 0.01 || vbar->maximum() != BarMaximum(maxY)) {
        _maxOffset.setY(maxY);
        _offset.setY(std::min(_offset.y(), maxY));
        vbar->setMaximum(BarMaximum(maxY));
        changed = true;
    }
    return changed;
}

void ZoomImageView::SizeModeChanged() {
    switch (_sizeMode) {
        case SizeModes::Normal:
            setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            return;
        // UpdateViewPortOnce also zeroes the offset and ranges in these modes, so hidden bars
        // leave no scroll position behind.
        case SizeModes::Stretch:
        case SizeModes::Fit:
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            return;
    }
    throw std::out_of_range("SizeMode");
}

// Only schedules a paint, and Qt merges pending updates, so several calls during one change are
// cheap. A request made for the tracker alone is dropped when there is no tracker image.
void ZoomImageView::TriggerRender(bool onlyForTracker) {
    if (onlyForTracker && _trackerImage.isNull()) {
        return;
    }
    viewport()->update();
}

// --- life cycle -----------------------------------------------------------------------------

void ZoomImageView::OnLoaded() {
    // Must be set first: ApplyFitRules may call SetZoom, and OnPropertyChanged would ignore the
    // new zoom while this is false.
    _isLoaded = true;
    UpdateViewPort();
    ApplyFitRules();
}

// Loads once, at the first show made by the program. Spontaneous events come from the window
// system, for example when a minimized window is restored.
void ZoomImageView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (!_isLoaded && !event->spontaneous()) {
        OnLoaded();
    }
}

// A QAbstractScrollArea receives its viewport's resizes here, so a bar that appears or goes also
// leads to this call, often from inside UpdateViewPort, which then runs another pass.
void ZoomImageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateViewPort();
    event->accept();
}

// Picks the checkerboard by the lightness of the window colour, below 128 being dark. Pinned
// colours are left as they are. The comparison comes before each assignment, so an unchanged theme
// costs neither a new brush nor a repaint.
void ZoomImageView::ApplyThemeColors() {
    bool dark = palette().color(QPalette::Window).lightness() < 128;
    bool changed = false;
    if (!_gridColorPinned) {
        QBrush brush(dark ? kDarkGrid : kLightGrid);
        changed = changed || _gridColor != brush;
        _gridColor = brush;
    }
    if (!_gridColorAlternatePinned) {
        QBrush brush(dark ? kDarkGridAlternate : kLightGridAlternate);
        changed = changed || _gridColorAlternate != brush;
        _gridColorAlternate = brush;
    }
    if (changed) {
        _gridBrush.reset();
        UpdateViewportOpacity();
        update();
        viewport()->update();
    }
}

void ZoomImageView::UpdateViewportOpacity() {
    // An opaque checkerboard covers the whole viewport, so nothing under it needs painting.
    auto opaque = [](const QBrush& brush) {
        return brush.style() == Qt::SolidPattern && brush.color().alpha() == 255;
    };
    // With this attribute Qt doesn't erase the area before painting, so one see-through brush is
    // enough to turn it off; old pixels would show through otherwise.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, _showGrid && _gridCellSize > 0 &&
                                                          opaque(_gridColor) &&
                                                          opaque(_gridColorAlternate));
}

void ZoomImageView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ApplicationPaletteChange) {
        ApplyThemeColors();
    }
}

// --- platform wheel quirk -------------------------------------------------------------------

QPointF WheelDeltaInNotches(QPoint angleDelta, QPoint pixelDelta, Qt::KeyboardModifiers modifiers,
                            const QString& platformName) {
    // Touchpads may report only pixels; count them on the same 120-per-notch scale.
    QPointF delta =
        !angleDelta.isNull() ? QPointF(angleDelta) / 120.0 : QPointF(pixelDelta) / 120.0;
    // On these platforms the axes arrive swapped while Alt is held. One notch is 120 units, so two
    // vertical notches come in as (240, 0), become (2, 0), and are turned back into (0, 2).
    bool swappedByPlatform =
        modifiers.testFlag(Qt::AltModifier) &&
        (platformName == QLatin1String("xcb") || platformName.startsWith(QLatin1String("wayland")));
    if (swappedByPlatform) {
        delta = delta.transposed();
    }
    return delta;
}

}  // namespace Velloran
