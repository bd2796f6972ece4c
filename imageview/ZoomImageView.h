/*
 * Declares a Qt scroll area that displays an image, zooms and pans it, and lets the user mark a
 * rectangle on it. Setters with an inline body just store a value, without a signal or a repaint,
 * and it counts from the next input, zoom or paint step that reads it. The integer _zoom and the
 * fractional _offset tie the parts together: the geometry methods turn image pixels into viewport
 * coordinates and back, and both painting and pointer input depend on them. Brushes, pens and
 * downscaled copies are cached in members, so a change to what they were built from must also drop
 * them.
 */
#pragma once
#include <QAbstractScrollArea>
#include <QBrush>
#include <QColor>
#include <QImage>
#include <QKeySequence>
#include <QList>
#include <QMargins>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <vector>

#include "imageview/ZoomLevelCollection.h"

// A forward declaration is enough here because Render takes the painter by reference; code that
// calls it needs the full QPainter header.
class QPainter;

namespace Velloran {

// Shows one image at an integer zoom percentage in a scrollable viewport, over a
// checkerboard, with a pixel grid at high zoom, a pointer-following tracker image and a
// rectangular selection in image pixels that may carry an overlay image.
//
// Structure: the viewport widget is "PART_ContentPresenter", the scroll bars are
// "PART_HorizontalScrollBar" / "PART_VerticalScrollBar" (value = Offset, page step = viewport
// size) and the corner widget is the invisible "PART_ScrollBarsSeparator".
// While a drag runs the dynamic properties "panning" / "selecting" are true, so a style
// sheet can use ZoomImageView[panning="true"].
class ZoomImageView : public QAbstractScrollArea {
    Q_OBJECT

public:
    enum class SizeModes { Normal = 0, Stretch = 1, Fit = 2 };
    // Registers the enumerator names with the meta-object system, so the property can also be
    // written by name, for example "Fit", through QObject::setProperty.
    Q_ENUM(SizeModes)
    enum class MouseButton { None = 0, LeftButton = 1, MiddleButton = 2, RightButton = 4 };
    // Each button is one bit, so sets combine by OR: left and right give 1 | 4 = 5. The numbers
    // differ from Qt::MouseButton, where right is 2 and middle is 4, so a Qt button must be mapped
    // by name. A plain cast would turn Qt::RightButton into MiddleButton.
    Q_DECLARE_FLAGS(MouseButtons, MouseButton)
    Q_FLAG(MouseButtons)
    enum class MouseWheelZoomBehaviours {
        // The values are alternatives and not bits: 3 is ZoomLevels, not ZoomNative combined with
        // ZoomNativeAltLevels, so compare with == and do not mask.
        None = 0,
        ZoomNative = 1,
        ZoomNativeAltLevels = 2,
        ZoomLevels = 3,
        ZoomLevelsAltNative = 4
    };
    Q_ENUM(MouseWheelZoomBehaviours)
    enum class ZoomActions { None = 0, ZoomIn = 1, ZoomOut = 2, ActualSize = 4 };
    // The values are powers of two, but no flags type is declared for them and GetZoomLevel takes
    // a single action. A cast sum such as 3 is none of the enumerators.
    Q_ENUM(ZoomActions)
    enum class SelectionModes { None = 0, Rectangle = 1, Pan = 2, RectangleAndPan = 3 };
    // RectangleAndPan equals Rectangle | Pan numerically (1 | 2 = 3). As a scoped enumeration
    // without flag operators it has to be cast before a bit test; otherwise compare with both
    // values that include the wanted part.
    Q_ENUM(SelectionModes)
    enum class OverlayModes { None = 0, Stretch = 1, Fit = 2, Cover = 3, ActualSize = 4 };
    Q_ENUM(OverlayModes)

    using ZoomLevelCollection = Velloran::ZoomLevelCollection;
    using KeyGestures = QList<QKeySequence>;

    // clang-format off
    Q_PROPERTY(bool CanRender READ CanRender CONSTANT)
    Q_PROPERTY(int GridCellSize READ GridCellSize WRITE SetGridCellSize)
    Q_PROPERTY(QBrush GridColor READ GridColor WRITE SetGridColor)
    Q_PROPERTY(QBrush GridColorAlternate READ GridColorAlternate WRITE SetGridColorAlternate)
    Q_PROPERTY(QImage Image READ Image WRITE SetImage NOTIFY ImageChanged)
    Q_PROPERTY(QImage TrackerImage READ TrackerImage WRITE SetTrackerImage)
    Q_PROPERTY(bool TrackerImageAutoZoom READ TrackerImageAutoZoom WRITE SetTrackerImageAutoZoom)
    Q_PROPERTY(QImage OverlayImage READ OverlayImage WRITE SetOverlayImage)
    Q_PROPERTY(OverlayModes OverlayMode READ OverlayMode WRITE SetOverlayMode)
    Q_PROPERTY(QColor OverlayBorderColor READ OverlayBorderColor WRITE SetOverlayBorderColor)
    Q_PROPERTY(double OverlayBorderThickness READ OverlayBorderThickness WRITE SetOverlayBorderThickness)
    Q_PROPERTY(bool ShowGrid READ ShowGrid WRITE SetShowGrid)
    Q_PROPERTY(QPointF PointerPosition READ PointerPosition NOTIFY PointerPositionChanged)
    Q_PROPERTY(bool IsPanning READ IsPanning NOTIFY IsPanningChanged)
    Q_PROPERTY(bool IsSelecting READ IsSelecting NOTIFY IsSelectingChanged)
    Q_PROPERTY(bool AutoPan READ AutoPan WRITE SetAutoPan)
    Q_PROPERTY(MouseButtons PanWithMouseButtons READ PanWithMouseButtons WRITE SetPanWithMouseButtons)
    Q_PROPERTY(int PanOffset READ PanOffset WRITE SetPanOffset)
    Q_PROPERTY(bool PanWithArrows READ PanWithArrows WRITE SetPanWithArrows)
    Q_PROPERTY(QVariant PanLeftKey READ PanLeftKeyVariant WRITE SetPanLeftKeyVariant)
    Q_PROPERTY(QVariant PanUpKey READ PanUpKeyVariant WRITE SetPanUpKeyVariant)
    Q_PROPERTY(QVariant PanRightKey READ PanRightKeyVariant WRITE SetPanRightKeyVariant)
    Q_PROPERTY(QVariant PanDownKey READ PanDownKeyVariant WRITE SetPanDownKeyVariant)
    Q_PROPERTY(MouseButtons SelectWithMouseButtons READ SelectWithMouseButtons WRITE SetSelectWithMouseButtons)
    Q_PROPERTY(bool InvertMousePan READ InvertMousePan WRITE SetInvertMousePan)
    Q_PROPERTY(bool AutoCenter READ AutoCenter WRITE SetAutoCenter)
    Q_PROPERTY(SizeModes SizeMode READ SizeMode WRITE SetSizeMode)
    Q_PROPERTY(int HorizontalScrollWithMouseFactor READ HorizontalScrollWithMouseFactor WRITE SetHorizontalScrollWithMouseFactor)
    Q_PROPERTY(int HorizontalScrollWithMouseAlternativeFactor READ HorizontalScrollWithMouseAlternativeFactor WRITE SetHorizontalScrollWithMouseAlternativeFactor)
    Q_PROPERTY(int VerticalScrollWithMouseFactor READ VerticalScrollWithMouseFactor WRITE SetVerticalScrollWithMouseFactor)
    Q_PROPERTY(QVariant VerticalScrollWithMouseWheelKeyModifier READ VerticalScrollWithMouseWheelKeyModifierVariant WRITE SetVerticalScrollWithMouseWheelKeyModifierVariant)
    Q_PROPERTY(int VerticalScrollWithMouseAlternativeFactor READ VerticalScrollWithMouseAlternativeFactor WRITE SetVerticalScrollWithMouseAlternativeFactor)
    Q_PROPERTY(MouseWheelZoomBehaviours ZoomWithMouseWheelBehaviour READ ZoomWithMouseWheelBehaviour WRITE SetZoomWithMouseWheelBehaviour)
    Q_PROPERTY(Qt::KeyboardModifiers ZoomWithMouseWheelKeyModifier READ ZoomWithMouseWheelKeyModifier WRITE SetZoomWithMouseWheelKeyModifier)
    Q_PROPERTY(bool ZoomWithMouseWheelStrictKeyModifier READ ZoomWithMouseWheelStrictKeyModifier WRITE SetZoomWithMouseWheelStrictKeyModifier)
    Q_PROPERTY(int ZoomWithMouseWheelDebounceMilliseconds READ ZoomWithMouseWheelDebounceMilliseconds WRITE SetZoomWithMouseWheelDebounceMilliseconds)
    Q_PROPERTY(Velloran::ZoomLevelCollection ZoomLevels READ ZoomLevels WRITE SetZoomLevels)
    Q_PROPERTY(int MinZoom READ MinZoom WRITE SetMinZoom)
    Q_PROPERTY(int MaxZoom READ MaxZoom WRITE SetMaxZoom)
    Q_PROPERTY(bool ConstrainZoomOutToFitLevel READ ConstrainZoomOutToFitLevel WRITE SetConstrainZoomOutToFitLevel)
    Q_PROPERTY(int OldZoom READ OldZoom NOTIFY OldZoomChanged)
    Q_PROPERTY(int Zoom READ Zoom WRITE SetZoom NOTIFY ZoomChanged)
    Q_PROPERTY(bool AutoZoomToFit READ AutoZoomToFit WRITE SetAutoZoomToFit)
    Q_PROPERTY(QList<QKeySequence> ZoomInKeyGestures READ ZoomInKeyGestures WRITE SetZoomInKeyGestures)
    Q_PROPERTY(QList<QKeySequence> ZoomOutKeyGestures READ ZoomOutKeyGestures WRITE SetZoomOutKeyGestures)
    Q_PROPERTY(QList<QKeySequence> ZoomTo100KeyGestures READ ZoomTo100KeyGestures WRITE SetZoomTo100KeyGestures)
    Q_PROPERTY(QList<QKeySequence> ZoomToFitKeyGestures READ ZoomToFitKeyGestures WRITE SetZoomToFitKeyGestures)
    Q_PROPERTY(QBrush PixelGridColor READ PixelGridColor WRITE SetPixelGridColor)
    Q_PROPERTY(int PixelGridZoomThreshold READ PixelGridZoomThreshold WRITE SetPixelGridZoomThreshold)
    Q_PROPERTY(SelectionModes SelectionMode READ SelectionMode WRITE SetSelectionMode)
    Q_PROPERTY(QBrush SelectionColor READ SelectionColor WRITE SetSelectionColor)
    Q_PROPERTY(QRectF SelectionRegion READ SelectionRegion WRITE SetSelectionRegion NOTIFY SelectionRegionChanged)
    Q_PROPERTY(QMargins Padding READ Padding WRITE SetPadding)

    Q_PROPERTY(double ZoomFactor READ ZoomFactor)
    Q_PROPERTY(int ZoomLevelToFit READ ZoomLevelToFit)
    Q_PROPERTY(bool IsActualSize READ IsActualSize)
    Q_PROPERTY(bool IsImageLoaded READ IsImageLoaded)
    Q_PROPERTY(bool HaveTrackerImage READ HaveTrackerImage)
    Q_PROPERTY(double ScaledImageWidth READ ScaledImageWidth)
    Q_PROPERTY(double ScaledImageHeight READ ScaledImageHeight)
    Q_PROPERTY(QSizeF ScaledImageSize READ ScaledImageSize)
    Q_PROPERTY(bool IsHorizontalBarVisible READ IsHorizontalBarVisible)
    Q_PROPERTY(bool IsVerticalBarVisible READ IsVerticalBarVisible)
    Q_PROPERTY(bool HaveSelection READ HaveSelection)
    Q_PROPERTY(QPointF CenterPoint READ CenterPoint)
    Q_PROPERTY(QSizeF Viewport READ Viewport)
    Q_PROPERTY(QSizeF Extent READ Extent)
    Q_PROPERTY(QPointF Offset READ Offset WRITE SetOffset)
    Q_PROPERTY(bool CanHorizontallyScroll READ CanHorizontallyScroll)
    Q_PROPERTY(bool CanVerticallyScroll READ CanVerticallyScroll)
    // clang-format on

public:
    // With a parent, Qt's object tree deletes the widget together with that parent; without one
    // the creator owns it.
    explicit ZoomImageView(QWidget* parent = nullptr);
    ~ZoomImageView() override;

    // --- properties -----------------------------------------------------------------------
    bool CanRender() const { return true; }
    int GridCellSize() const { return _gridCellSize; }
    void SetGridCellSize(int value);
    const QBrush& GridColor() const { return _gridColor; }
    // Setting a grid colour here pins it: the light/dark theme no longer changes it.
    void SetGridColor(const QBrush& value);
    const QBrush& GridColorAlternate() const { return _gridColorAlternate; }
    // Pinned separately from GridColor through _gridColorAlternatePinned, so fixing one colour of
    // the checkerboard leaves the other under the control of the theme.
    void SetGridColorAlternate(const QBrush& value);
    // The image as drawn: the given one, converted to RGB32 (or premultiplied ARGB32 when it
    // has alpha) when it was in another format, so only one copy of a page stays in memory.
    const QImage& Image() const { return _image; }
    // QImage is implicitly shared, so passing one is cheap. The format conversion is the costly
    // step, and _imageKey lets a repeated assignment of the same image be recognised before it.
    void SetImage(const QImage& value);
    // Returns a reference to the member, as the other const& getters do. Code that has to keep the
    // old value across a later setter call must take a copy.
    const QImage& TrackerImage() const { return _trackerImage; }
    // A null image means no tracker: HaveTrackerImage() then returns false, which is the condition
    // TriggerRender(true) depends on.
    void SetTrackerImage(const QImage& value);
    bool TrackerImageAutoZoom() const { return _trackerImageAutoZoom; }
    void SetTrackerImageAutoZoom(bool value) { _trackerImageAutoZoom = value; }
    const QImage& OverlayImage() const { return _overlayImage; }
    void SetOverlayImage(const QImage& value);
    OverlayModes OverlayMode() const { return _overlayMode; }
    void SetOverlayMode(OverlayModes value);
    QColor OverlayBorderColor() const { return _overlayBorderColor; }
    // Stores the colour without a repaint. EnsureOverlayBorderPen returns its pen by value and
    // there is no overlay pen among the cached members, so nothing has to be dropped. Call
    // TriggerRender() when the new colour must show at once.
    void SetOverlayBorderColor(const QColor& value) { _overlayBorderColor = value; }
    double OverlayBorderThickness() const { return _overlayBorderThickness; }
    void SetOverlayBorderThickness(double value) { _overlayBorderThickness = value; }
    bool ShowGrid() const { return _showGrid; }
    void SetShowGrid(bool value);
    QPointF PointerPosition() const { return _pointerPosition; }
    bool IsPanning() const { return _isPanning; }
    bool IsSelecting() const { return _isSelecting; }
    bool AutoPan() const { return _autoPan; }
    void SetAutoPan(bool value) { _autoPan = value; }
    MouseButtons PanWithMouseButtons() const { return _panWithMouseButtons; }
    void SetPanWithMouseButtons(MouseButtons value) { _panWithMouseButtons = value; }
    int PanOffset() const { return _panOffset; }
    void SetPanOffset(int value) { _panOffset = value; }
    bool PanWithArrows() const { return _panWithArrows; }
    void SetPanWithArrows(bool value) { _panWithArrows = value; }
    std::optional<Qt::Key> PanLeftKey() const { return _panLeftKey; }
    // std::nullopt means that no key is assigned. The property system cannot carry an optional, so
    // PanLeftKeyVariant and its setter translate that state to and from an invalid QVariant.
    void SetPanLeftKey(std::optional<Qt::Key> value) { _panLeftKey = value; }
    std::optional<Qt::Key> PanUpKey() const { return _panUpKey; }
    void SetPanUpKey(std::optional<Qt::Key> value) { _panUpKey = value; }
    std::optional<Qt::Key> PanRightKey() const { return _panRightKey; }
    void SetPanRightKey(std::optional<Qt::Key> value) { _panRightKey = value; }
    std::optional<Qt::Key> PanDownKey() const { return _panDownKey; }
    void SetPanDownKey(std::optional<Qt::Key> value) { _panDownKey = value; }
    MouseButtons SelectWithMouseButtons() const { return _selectWithMouseButtons; }
    void SetSelectWithMouseButtons(MouseButtons value) { _selectWithMouseButtons = value; }
    bool InvertMousePan() const { return _invertMousePan; }
    void SetInvertMousePan(bool value) { _invertMousePan = value; }
    bool AutoCenter() const { return _autoCenter; }
    void SetAutoCenter(bool value);
    SizeModes SizeMode() const { return _sizeMode; }
    // std::out_of_range ("SizeMode") for a value outside the enumeration; nothing changes then.
    void SetSizeMode(SizeModes value);
    int HorizontalScrollWithMouseFactor() const { return _hScrollFactor; }
    void SetHorizontalScrollWithMouseFactor(int value) { _hScrollFactor = value; }
    int HorizontalScrollWithMouseAlternativeFactor() const { return _hScrollAltFactor; }
    void SetHorizontalScrollWithMouseAlternativeFactor(int value) { _hScrollAltFactor = value; }
    int VerticalScrollWithMouseFactor() const { return _vScrollFactor; }
    void SetVerticalScrollWithMouseFactor(int value) { _vScrollFactor = value; }
    // No value: the vertical wheel never scrolls; an empty set: it always scrolls.
    std::optional<Qt::KeyboardModifiers> VerticalScrollWithMouseWheelKeyModifier() const {
        // Three states must stay apart: no value, an empty set and a set with modifiers. Test
        // has_value() before looking at the flags, since value_or(Qt::NoModifier) would merge
        // "never scrolls" with "always scrolls".
        return _vScrollModifier;
    }
    void SetVerticalScrollWithMouseWheelKeyModifier(std::optional<Qt::KeyboardModifiers> value) {
        _vScrollModifier = value;
    }
    int VerticalScrollWithMouseAlternativeFactor() const { return _vScrollAltFactor; }
    void SetVerticalScrollWithMouseAlternativeFactor(int value) { _vScrollAltFactor = value; }
    MouseWheelZoomBehaviours ZoomWithMouseWheelBehaviour() const { return _wheelZoomBehaviour; }
    void SetZoomWithMouseWheelBehaviour(MouseWheelZoomBehaviours value) {
        _wheelZoomBehaviour = value;
    }
    Qt::KeyboardModifiers ZoomWithMouseWheelKeyModifier() const { return _wheelZoomModifier; }
    void SetZoomWithMouseWheelKeyModifier(Qt::KeyboardModifiers value) {
        _wheelZoomModifier = value;
    }
    bool ZoomWithMouseWheelStrictKeyModifier() const { return _wheelZoomStrictModifier; }
    void SetZoomWithMouseWheelStrictKeyModifier(bool value) { _wheelZoomStrictModifier = value; }
    int ZoomWithMouseWheelDebounceMilliseconds() const { return _wheelZoomDebounceMs; }
    void SetZoomWithMouseWheelDebounceMilliseconds(int value) { _wheelZoomDebounceMs = value; }
    const ZoomLevelCollection& ZoomLevels() const { return _zoomLevels; }
    // Replaces the list but leaves _zoom as it is, so the current zoom need not be one of the new
    // levels.
    void SetZoomLevels(const ZoomLevelCollection& value) { _zoomLevels = value; }
    int MinZoom() const { return _minZoom; }
    // Does not clamp the current zoom again: at zoom 100, SetMinZoom(200) leaves Zoom() at 100
    // until the next SetZoom. The two limits are not compared here either, so when moving the
    // whole range, set both before zooming; SetZoom throws while the minimum lies above the
    // maximum.
    void SetMinZoom(int value) { _minZoom = value; }
    int MaxZoom() const { return _maxZoom; }
    void SetMaxZoom(int value) { _maxZoom = value; }
    bool ConstrainZoomOutToFitLevel() const { return _constrainZoomOutToFitLevel; }
    // Takes effect as the lower limit of the next SetZoom. With MinZoom 10 and a fit level of 40,
    // a request for 20 then ends at 40 instead of 20.
    void SetConstrainZoomOutToFitLevel(bool value) { _constrainZoomOutToFitLevel = value; }
    int OldZoom() const { return _oldZoom; }
    int Zoom() const { return _zoom; }
    // Clamped into [MinZoom, MaxZoom] (or [max(MinZoom, ZoomLevelToFit), MaxZoom] when zoom
    // out is constrained); std::invalid_argument when that range is empty. No scrolling.
    void SetZoom(int value);
    bool AutoZoomToFit() const { return _autoZoomToFit; }
    // Turning this on does not change the zoom by itself, because the setter stores the flag and
    // calls nothing.
    void SetAutoZoomToFit(bool value) { _autoZoomToFit = value; }
    const KeyGestures& ZoomInKeyGestures() const { return _zoomInGestures; }
    void SetZoomInKeyGestures(const KeyGestures& value) { _zoomInGestures = value; }
    const KeyGestures& ZoomOutKeyGestures() const { return _zoomOutGestures; }
    void SetZoomOutKeyGestures(const KeyGestures& value) { _zoomOutGestures = value; }
    const KeyGestures& ZoomTo100KeyGestures() const { return _zoomTo100Gestures; }
    void SetZoomTo100KeyGestures(const KeyGestures& value) { _zoomTo100Gestures = value; }
    const KeyGestures& ZoomToFitKeyGestures() const { return _zoomToFitGestures; }
    void SetZoomToFitKeyGestures(const KeyGestures& value) { _zoomToFitGestures = value; }
    const QBrush& PixelGridColor() const { return _pixelGridColor; }
    void SetPixelGridColor(const QBrush& value);
    int PixelGridZoomThreshold() const { return _pixelGridZoomThreshold; }
    void SetPixelGridZoomThreshold(int value);
    SelectionModes SelectionMode() const { return _selectionMode; }
    // Changes how later input is treated; a region that is already selected stays in
    // _selectionRegion until SetSelectionRegion replaces it.
    void SetSelectionMode(SelectionModes value) { _selectionMode = value; }
    const QBrush& SelectionColor() const { return _selectionColor; }
    void SetSelectionColor(const QBrush& value);
    // The region is in image pixels, so its numbers do not depend on zoom or offset. Use
    // GetOffsetRectangle or GetScaledRectangle to bring it to display scale.
    QRectF SelectionRegion() const { return _selectionRegion; }
    // Every call raises "HaveSelection", "SelectionRegionNet", "SelectionRegionPixel".
    void SetSelectionRegion(const QRectF& value);
    QMargins Padding() const { return _padding; }
    void SetPadding(const QMargins& value);

    // Property-system forms of the optional values: an invalid QVariant is "none"; a key or
    // modifier may also be given by name ("Key_A", "ControlModifier|AltModifier").
    QVariant PanLeftKeyVariant() const { return KeyToVariant(_panLeftKey); }
    void SetPanLeftKeyVariant(const QVariant& value) { _panLeftKey = KeyFromVariant(value); }
    QVariant PanUpKeyVariant() const { return KeyToVariant(_panUpKey); }
    void SetPanUpKeyVariant(const QVariant& value) { _panUpKey = KeyFromVariant(value); }
    QVariant PanRightKeyVariant() const { return KeyToVariant(_panRightKey); }
    void SetPanRightKeyVariant(const QVariant& value) { _panRightKey = KeyFromVariant(value); }
    QVariant PanDownKeyVariant() const { return KeyToVariant(_panDownKey); }
    void SetPanDownKeyVariant(const QVariant& value) { _panDownKey = KeyFromVariant(value); }
    QVariant VerticalScrollWithMouseWheelKeyModifierVariant() const;
    // The text and invalid-QVariant forms end in the same optional as the typed setter, so an
    // invalid QVariant means "no value" and switches vertical wheel scrolling off. It does not
    // mean an empty modifier set.
    void SetVerticalScrollWithMouseWheelKeyModifierVariant(const QVariant& value);

    // --- computed values --------------------------------------------------------------------
    double ZoomFactor() const { return _zoom / 100.0; }
    int ZoomLevelToFit() const;
    // An exact comparison works because the zoom is a whole percentage. ZoomFactor() is a double
    // derived from it, so test the integer rather than the factor.
    bool IsActualSize() const { return _zoom == 100; }
    bool IsImageLoaded() const { return !_image.isNull(); }
    bool HaveTrackerImage() const { return !_trackerImage.isNull(); }
    double ScaledImageWidth() const;
    double ScaledImageHeight() const;
    QSizeF ScaledImageSize() const { return {ScaledImageWidth(), ScaledImageHeight()}; }
    bool IsHorizontalBarVisible() const;
    bool IsVerticalBarVisible() const;
    bool HaveSelection() const;
    QPointF CenterPoint() const;
    // Returns a size and differs only in case from QAbstractScrollArea::viewport(), which returns
    // the widget that is painted on. Mixing them up gives a type error or the wrong object.
    QSizeF Viewport() const;
    QSizeF Extent() const;
    // Returns the exact offset with its fraction. The scroll bars hold integers, so at an offset
    // of 12.4 their value cannot match it; position calculations should start from here and not
    // from the bars.
    QPointF Offset() const { return _offset; }
    // Clamped into the scroll ranges; always raises "Offset" and repaints.
    void SetOffset(const QPointF& value);
    // Scrollability is defined by the visibility of the bar, so both answers change together.
    bool CanHorizontallyScroll() const { return IsHorizontalBarVisible(); }
    bool CanVerticallyScroll() const { return IsVerticalBarVisible(); }

    // --- zoom operations --------------------------------------------------------------------
    // The zoom level an action leads to; std::out_of_range ("action") for an unknown action.
    int GetZoomLevel(ZoomActions action) const;
    // Sets the zoom (back in Normal mode); with preservePosition the image pixel under
    // relativePoint (viewport coordinates, default CenterPoint) stays under it.
    void SetZoom(int value, bool preservePosition, std::optional<QPointF> relativePoint = {});

    // --- geometry ---------------------------------------------------------------------------
    // Where the visible part of the image is drawn, in viewport coordinates.
    QRectF GetImageViewPort() const;
    // The part of the image, in image pixels, drawn into GetImageViewPort().
    QRectF GetSourceImageRegion() const;
    QRectF GetScaledRectangle(const QRectF& imageRect) const;
    QRectF GetOffsetRectangle(const QRectF& imageRect, const QPointF& origin) const;
    // std::invalid_argument with fitToBounds and an image under 1 pixel wide or high.
    QPointF PointToImage(const QPointF& viewportPoint, bool fitToBounds) const;
    QRectF FitRectangle(const QRectF& imageRect) const;
    // The arguments are in different coordinate systems: image pixels first, viewport coordinates
    // second. Both are QPointF, so swapped arguments still compile. Without padding or centring,
    // at zoom 200 the image x 50 lies at scaled x 100, and showing it at viewport x 30 takes an
    // offset of 70.
    void ScrollTo(const QPointF& imagePoint, const QPointF& viewportPoint);

    // Draws the control's own surface (checkerboard, image, tracker, pixel grid, selection)
    // in control coordinates.
    void Render(QPainter& painter);
    // Repaints; with onlyForTracker, only when a tracker image is set.
    void TriggerRender(bool onlyForTracker = false);
    // Emits PropertyChanged(propertyName).
    void RaisePropertyChanged(const QString& propertyName);

Q_SIGNALS:
    // Name-based change notification ("ZoomFactor", "Offset", "HaveSelection", ...).
    void PropertyChanged(const QString& propertyName);
    // The signals from here on are the NOTIFY signals of their properties. Properties without one
    // can be announced by name through PropertyChanged, but an inline setter emits neither.
    void ImageChanged();
    void ZoomChanged(int zoom);
    void OldZoomChanged(int oldZoom);
    void SelectionRegionChanged(const QRectF& region);
    void PointerPositionChanged(const QPointF& position);
    void IsPanningChanged(bool panning);
    void IsSelectingChanged(bool selecting);

protected:
    bool event(QEvent* event) override;
    // QAbstractScrollArea sends events of its viewport widget here first, and its base
    // implementation passes paint, resize, mouse and wheel events on to the handlers below. Events
    // that are not passed on must not be swallowed without need.
    bool viewportEvent(QEvent* event) override;
    // The base class redirects the viewport's paint events here, so a painter has to be opened on
    // viewport() and not on this widget.
    void paintEvent(QPaintEvent* event) override;
    // Reports the size of the viewport, so it also arrives when a scroll bar appears or disappears
    // and the outer widget keeps its size.
    void resizeEvent(QResizeEvent* event) override;
    // Qt sends this each time the widget is shown, not just the first time; one-time work needs a
    // flag such as _isLoaded.
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Called by the base class when a scroll bar moves. The base version repaints the viewport, so
    // an override that does not call it must see to the repaint itself.
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Kinds of change handed to OnPropertyChanged. They are internal and coarser than the public
    // properties: there is one Overlay entry and one Render entry, and none for values that are
    // simply stored.
    enum class Property {
        Image,
        SizeMode,
        Zoom,
        Padding,
        GridBrush,
        PixelGridColor,
        SelectionColor,
        Overlay,
        Render
    };

    void OnPropertyChanged(Property property);
    void OnLoaded();
    // Changing a scroll bar's range can show or hide the bar. That resizes the viewport and can
    // bring a resize event back into this widget before the first update has ended, which is the
    // situation _updatingViewPort and _viewPortDirty record.
    bool UpdateViewPort();
    bool UpdateViewPortOnce();
    void SizeModeChanged();
    void RestoreSizeMode();
    void ApplyFitRules();
    void OnScrollBarValueChanged(Qt::Orientation orientation, int value);
    void ApplyThemeColors();
    void UpdateViewportOpacity();
    // Change the panning state through this method and not through the field: the IsPanningChanged
    // signal and the "panning" dynamic property have to stay in step with it.
    void SetIsPanning(bool value);
    void SetIsSelecting(bool value);
    void SetPointerPosition(const QPointF& value);
    // Qt does not re-evaluate style sheet selectors when a dynamic property changes. A rule such
    // as [panning="true"] takes hold after the widget's style is polished again.
    void SetDynamicState(const char* name, bool value);

    void ViewPortOnPointerWheelChanged(QWheelEvent* event);
    void ViewPortOnPointerPressed(QMouseEvent* event);
    void ViewPortOnPointerMoved(QMouseEvent* event);
    void ViewPortOnPointerExited();
    bool MatchesGesture(const KeyGestures& gestures, const QKeyEvent* event) const;

    // Returns a reference to a cached object, so it must not be held across a setter that can drop
    // the cache. The same goes for the two pen methods below that return references.
    const QBrush& EnsureGridBrush();
    const QPen& EnsurePixelGridPen();
    const QPen& EnsureSelectionBorderPen();
    QPen EnsureOverlayBorderPen() const;
    QRectF FitOverlay(const QImage& overlay, const QRectF& rect, bool cover) const;
    QRectF CenterOverlay(const QImage& overlay, const QRectF& rect) const;
    // The image smoothly scaled by `scale` (< 1), kept until the image or the scale changes.
    const QImage& EnsureDownscaledImage(double scale);

    static QVariant KeyToVariant(std::optional<Qt::Key> key);
    // The empty optional stands for "no key", the same state that KeyToVariant writes as an
    // invalid QVariant, so a value read from a property can be written back unchanged.
    static std::optional<Qt::Key> KeyFromVariant(const QVariant& value);

    // Properties.
    int _gridCellSize = 15;
    // A default QBrush has the style Qt::NoBrush and paints nothing, so both grid colours need a
    // value before the checkerboard can show.
    QBrush _gridColor;
    QBrush _gridColorAlternate;
    bool _gridColorPinned = false;
    bool _gridColorAlternatePinned = false;
    // Kept in a format the raster engine scales without converting it on every paint; the
    // key of the image as given tells a repeated assignment apart.
    QImage _image;
    // _image may be a converted copy with a cache key of its own, so comparing against
    // _image.cacheKey() would miss a repeat. The key of a null QImage is 0, which makes the
    // initial value fit the empty _image.
    qint64 _imageKey = 0;
    QImage _trackerImage;
    bool _trackerImageAutoZoom = true;
    QImage _overlayImage;
    OverlayModes _overlayMode = OverlayModes::Fit;
    QColor _overlayBorderColor{0xFF, 0x00, 0x00};
    double _overlayBorderThickness = 2.0;
    bool _showGrid = true;
    QPointF _pointerPosition{0, 0};
    bool _isPanning = false;
    bool _isSelecting = false;
    bool _autoPan = true;
    MouseButtons _panWithMouseButtons = MouseButtons::fromInt(7);  // all three
    int _panOffset = 20;
    bool _panWithArrows = true;
    std::optional<Qt::Key> _panLeftKey;
    std::optional<Qt::Key> _panUpKey;
    std::optional<Qt::Key> _panRightKey;
    std::optional<Qt::Key> _panDownKey;
    // In this class's numbering 5 is 1 + 4, left and right; read as Qt::MouseButtons it would be
    // left and middle. Both buttons are in _panWithMouseButtons as well, so the button alone does
    // not tell a pan from a selection.
    MouseButtons _selectWithMouseButtons = MouseButtons::fromInt(5);  // left and right
    bool _invertMousePan = false;
    bool _autoCenter = true;
    SizeModes _sizeMode = SizeModes::Normal;
    int _hScrollFactor = 100;
    int _hScrollAltFactor = 50;
    int _vScrollFactor = 100;
    std::optional<Qt::KeyboardModifiers> _vScrollModifier =
        Qt::KeyboardModifiers(Qt::ControlModifier);
    int _vScrollAltFactor = 50;
    MouseWheelZoomBehaviours _wheelZoomBehaviour = MouseWheelZoomBehaviours::ZoomNativeAltLevels;
    Qt::KeyboardModifiers _wheelZoomModifier = Qt::NoModifier;
    bool _wheelZoomStrictModifier = false;
    // In milliseconds, used together with _lastWheelZoomTime, so both times must be in the same
    // unit.
    int _wheelZoomDebounceMs = 20;
    ZoomLevelCollection _zoomLevels = ZoomLevelCollection::Default();
    // Zoom limits in per cent. Through ZoomFactor() the 10 gives a factor of 0.1, and the 6400
    // below gives 64, where one image pixel covers 64 by 64 viewport units.
    int _minZoom = 10;
    int _maxZoom = 6400;
    bool _constrainZoomOutToFitLevel = false;
    // Starts equal to _zoom, so before the first change OldZoom() reads 100 and gives no sign that
    // there was no earlier zoom.
    int _oldZoom = 100;
    int _zoom = 100;
    bool _autoZoomToFit = false;
    KeyGestures _zoomInGestures;
    KeyGestures _zoomOutGestures;
    KeyGestures _zoomTo100Gestures;
    KeyGestures _zoomToFitGestures;
    QBrush _pixelGridColor{QColor(0x69, 0x69, 0x69)};
    int _pixelGridZoomThreshold = 5;
    SelectionModes _selectionMode = SelectionModes::None;
    // The alpha of 0x7F is 127 of 255, about half, so the image stays visible under the selection.
    QBrush _selectionColor{QColor(0x00, 0x80, 0xFF, 0x7F)};
    // A rectangle without width and height stands for "nothing selected"; there is no separate
    // flag.
    QRectF _selectionRegion{0, 0, 0, 0};
    QMargins _padding{0, 0, 0, 0};

    // Scroll state: the bars hold whole units, the offset keeps its fraction.
    QPointF _offset{0, 0};
    // Upper limit of the offset on each axis. It depends on the image size, zoom, padding and
    // viewport size, so it has to be current before an offset is clamped against it.
    QPointF _maxOffset{0, 0};
    // QScrollBar::setValue emits valueChanged before it returns. Without this flag, writing 12 to
    // a bar for an offset of 12.4 would come back through OnScrollBarValueChanged like a user's
    // move and cost the offset its fraction.
    bool _settingBars = false;
    bool _updatingViewPort = false;
    // Marks that another update was asked for while one was running, so the request is not lost
    // when the nested call is turned away.
    bool _viewPortDirty = false;
    bool _isLoaded = false;

    // Input state.
    QPointF _pressPoint{0, 0};
    // The offset at the moment of the press. Together with _pressPoint it lets a drag be measured
    // from its start, so rounding and clamping on single move events do not add up.
    QPointF _panStartOffset{0, 0};
    // Unsigned, so subtracting a later time from an earlier one wraps to a huge number instead of
    // going below zero. Keep the newer time on the left of a difference.
    std::uint64_t _lastWheelZoomTime = 0;

    // Cached drawing objects.
    std::optional<QBrush> _gridBrush;
    // An empty optional means "not built yet". A default QPen could not show that, because it is a
    // valid solid black pen.
    std::optional<QPen> _pixelGridPen;
    std::optional<QPen> _selectionPen;
    // Below actual size the page is drawn from a smooth downscale: nearest-neighbour
    // sampling drops whole strokes of letters there. The last few levels are kept, most
    // recent first, so stepping back and forth does not scale the page again.
    struct Downscale {
        // Identifies the entry by its size in whole pixels. Scales that round to the same size can
        // share an entry: an image 20 pixels wide is 2 wide at 10 per cent and, rounded from 2.2,
        // also at 11 per cent.
        QSize Size;
        QImage Image;
    };
    // An entry does not record which image it came from, so the whole list has to be cleared when
    // _image changes. Inserting or reordering moves the elements, so a reference from
    // EnsureDownscaledImage must not be used after the next call.
    std::vector<Downscale> _downscales;

    // A non-owning pointer: as a child widget the separator is deleted by Qt together with this
    // scroll area, so it must not be deleted here as well.
    QWidget* _separator = nullptr;
};

// Lets two MouseButton values be joined with | into a MouseButtons set. It has to follow the
// class, which declares the type, and stay inside the namespace so that argument-dependent lookup
// finds the operator from other namespaces.
Q_DECLARE_OPERATORS_FOR_FLAGS(ZoomImageView::MouseButtons)

// The wheel delta in notches (120 units of angle delta per notch), undoing the platform's
// Alt-means-horizontal swap so Alt+wheel keeps its vertical meaning here.
QPointF WheelDeltaInNotches(QPoint angleDelta, QPoint pixelDelta, Qt::KeyboardModifiers modifiers,
                            const QString& platformName);

}  // namespace Velloran

// Makes the type usable in a QVariant, which is how the ZoomLevels property is read and written by
// name. The macro specialises a Qt template, so it must stand outside the namespace and use the
// qualified name.
Q_DECLARE_METATYPE(Velloran::ZoomLevelCollection)
