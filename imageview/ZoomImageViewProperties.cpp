// Property setters and the property-system forms of the optional values.
#include <QMetaEnum>
#include <QStyle>
#include <stdexcept>

#include "imageview/ZoomImageView.h"

namespace Velloran {
namespace {

// Stores the control's settings and passes each real change on to drawing and listeners. Most
// setters return early on an equal value, which avoids needless repaints and notices. Where a
// setting feeds a cached brush, pen or downscaled image, the setter drops the cache and the
// drawing code rebuilds it when next needed. The panning and selecting setters hold the drag state
// that the mouse handlers switch on and off. The variant functions translate optional values for
// the property system, where an empty variant stands for "not set".
bool IsKnownSizeMode(ZoomImageView::SizeModes mode) {
    switch (mode) {
        case ZoomImageView::SizeModes::Normal:
        case ZoomImageView::SizeModes::Stretch:
        case ZoomImageView::SizeModes::Fit:
            return true;
    }
    return false;
}

// Brings an image into one of the two 32-bit formats that QPainter draws fastest, so that the
// conversion is paid once here and not at each paint. An image already in such a format is
// returned as it is, sharing its pixels.
QImage DisplayFormOf(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return image;
        default:
            return image.convertToFormat(image.hasAlphaChannel()
                                             ? QImage::Format_ARGB32_Premultiplied
                                             : QImage::Format_RGB32);
    }
}

// Compares by cache key and not by pixels: copies sharing their data are equal, while two
// separately loaded images with the same content are not. Two null images are equal.
bool SameImage(const QImage& a, const QImage& b) {
    return a.isNull() == b.isNull() && (a.isNull() || a.cacheKey() == b.cacheKey());
}

}  // namespace

// --- property setters ---------------------------------------------------------------------

void ZoomImageView::SetGridCellSize(int value) {
    if (_gridCellSize == value) {
        return;
    }
    _gridCellSize = value;
    // The tile is built from the cell size and both colours, so a change to one of these three
    // must drop it.
    _gridBrush.reset();
    UpdateViewportOpacity();
    update();
    OnPropertyChanged(Property::GridBrush);
}

void ZoomImageView::SetGridColor(const QBrush& value) {
    // Set before the comparison, so that assigning the current colour again also pins it.
    _gridColorPinned = true;
    if (_gridColor == value) {
        return;
    }
    _gridColor = value;
    _gridBrush.reset();
    UpdateViewportOpacity();
    update();
    OnPropertyChanged(Property::GridBrush);
}

void ZoomImageView::SetGridColorAlternate(const QBrush& value) {
    // As with the first colour, assigning an equal value still pins it.
    _gridColorAlternatePinned = true;
    if (_gridColorAlternate == value) {
        return;
    }
    _gridColorAlternate = value;
    _gridBrush.reset();
    UpdateViewportOpacity();
    update();
    OnPropertyChanged(Property::GridBrush);
}

void ZoomImageView::SetImage(const QImage& value) {
    // The stored image may be a converted copy with a cache key of its own. Checking both the key
    // of the image once passed in and the key of the stored one lets either be set again without a
    // reload.
    if (_image.isNull() == value.isNull() && (value.isNull() || value.cacheKey() == _imageKey ||
                                              value.cacheKey() == _image.cacheKey())) {
        return;
    }
    _imageKey = value.isNull() ? 0 : value.cacheKey();
    _image = DisplayFormOf(value);
    _downscales.clear();  // the old page's downscales are never drawn again
    // Sent after the image, its key and the downscales are all updated, so that listeners find a
    // consistent state.
    emit ImageChanged();
    OnPropertyChanged(Property::Image);
}

void ZoomImageView::SetTrackerImage(const QImage& value) {
    if (SameImage(_trackerImage, value)) {
        return;
    }
    _trackerImage = value;
    TriggerRender();
    RaisePropertyChanged(QStringLiteral("HaveTrackerImage"));
}

void ZoomImageView::SetOverlayImage(const QImage& value) {
    if (SameImage(_overlayImage, value)) {
        return;
    }
    _overlayImage = value;
    OnPropertyChanged(Property::Overlay);
}

void ZoomImageView::SetOverlayMode(OverlayModes value) {
    if (_overlayMode == value) {
        return;
    }
    _overlayMode = value;
    OnPropertyChanged(Property::Overlay);
}

void ZoomImageView::SetShowGrid(bool value) {
    if (_showGrid == value) {
        return;
    }
    _showGrid = value;
    UpdateViewportOpacity();
    update();
}

void ZoomImageView::SetAutoCenter(bool value) {
    if (_autoCenter == value) {
        return;
    }
    _autoCenter = value;
    // A repaint is enough, because GetImageViewPort works out the position anew for each paint.
    update();
}

void ZoomImageView::SetSizeMode(SizeModes value) {
    // Refused before anything is stored, since GetImageViewPort would otherwise throw in the
    // middle of painting.
    if (!IsKnownSizeMode(value)) {
        throw std::out_of_range("SizeMode");
    }
    if (_sizeMode == value) {
        return;
    }
    _sizeMode = value;
    OnPropertyChanged(Property::SizeMode);
}

void ZoomImageView::SetPixelGridColor(const QBrush& value) {
    if (_pixelGridColor == value) {
        return;
    }
    _pixelGridColor = value;
    _pixelGridPen.reset();
    update();
    OnPropertyChanged(Property::PixelGridColor);
}

void ZoomImageView::SetPixelGridZoomThreshold(int value) {
    if (_pixelGridZoomThreshold == value) {
        return;
    }
    // Render compares this with the zoom factor and draws the grid only strictly above it: a
    // threshold of 5 shows nothing at factor 5.
    _pixelGridZoomThreshold = value;
    update();
}

void ZoomImageView::SetSelectionColor(const QBrush& value) {
    if (_selectionColor == value) {
        return;
    }
    _selectionColor = value;
    _selectionPen.reset();
    update();
    OnPropertyChanged(Property::SelectionColor);
}

void ZoomImageView::SetSelectionRegion(const QRectF& value) {
    // Taken before the assignment. The repaint and the three property notices go out even for an
    // equal value; only the signal depends on a change. QRectF compares with a tolerance, so the
    // value is stored in either case.
    bool changed = _selectionRegion != value;
    _selectionRegion = value;
    TriggerRender();
    if (changed) {
        emit SelectionRegionChanged(value);
    }
    RaisePropertyChanged(QStringLiteral("HaveSelection"));
    RaisePropertyChanged(QStringLiteral("SelectionRegionNet"));
    RaisePropertyChanged(QStringLiteral("SelectionRegionPixel"));
}

void ZoomImageView::SetPadding(const QMargins& value) {
    if (_padding == value) {
        return;
    }
    _padding = value;
    OnPropertyChanged(Property::Padding);
}

void ZoomImageView::SetIsPanning(bool value) {
    if (_isPanning == value) {
        return;
    }
    _isPanning = value;
    if (value) {
        // The offset at the start of the pan, to which ViewPortOnPointerMoved applies the whole
        // distance moved. It must be taken before the first move changes the offset.
        _panStartOffset = Offset();
        setCursor(Qt::SizeAllCursor);
    } else {
        unsetCursor();
    }
    SetDynamicState("panning", value);
    emit IsPanningChanged(value);
}

void ZoomImageView::SetIsSelecting(bool value) {
    if (_isSelecting == value) {
        return;
    }
    _isSelecting = value;
    SetDynamicState("selecting", value);
    emit IsSelectingChanged(value);
}

// Publishes a drag state as a dynamic property that a style sheet can select on, such as
// [panning="true"]. The costly repolish runs only if this widget, its direct parent or the active
// style shows that a style sheet is in use.
void ZoomImageView::SetDynamicState(const char* name, bool value) {
    setProperty(name, value);
    // Style sheets read dynamic properties only when the widget is polished again.
    if (!styleSheet().isEmpty() || (parentWidget() && !parentWidget()->styleSheet().isEmpty()) ||
        style()->inherits("QStyleSheetStyle")) {
        style()->unpolish(this);
        style()->polish(this);
        update();
    }
}

void ZoomImageView::SetPointerPosition(const QPointF& value) {
    if (_pointerPosition == value) {
        return;
    }
    _pointerPosition = value;
    emit PointerPositionChanged(value);
}

QVariant ZoomImageView::KeyToVariant(std::optional<Qt::Key> key) {
    return key ? QVariant::fromValue(*key) : QVariant();
}

// Accepts a key value, text or a number. Text is tried first as an enum name such as "Key_Left"
// and then as shortcut text such as "Left". Text that gives no single key combination results in
// no key.
std::optional<Qt::Key> ZoomImageView::KeyFromVariant(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    if (value.metaType() == QMetaType::fromType<Qt::Key>()) {
        return value.value<Qt::Key>();
    }
    if (value.metaType() == QMetaType::fromType<QString>() ||
        value.metaType() == QMetaType::fromType<QByteArray>()) {
        QString text = value.toString().trimmed();
        if (text.isEmpty()) {
            return std::nullopt;
        }
        bool ok = false;
        int key = QMetaEnum::fromType<Qt::Key>().keyToValue(text.toLatin1().constData(), &ok);
        if (ok) {
            return static_cast<Qt::Key>(key);
        }
        QKeySequence sequence(text);
        if (sequence.count() == 1) {
            // Only the key is kept: "Ctrl+A" gives A without its modifier.
            return sequence[0].key();
        }
        return std::nullopt;
    }
    bool ok = false;
    int key = value.toInt(&ok);
    return ok ? std::optional<Qt::Key>(static_cast<Qt::Key>(key)) : std::nullopt;
}

QVariant ZoomImageView::VerticalScrollWithMouseWheelKeyModifierVariant() const {
    return _vScrollModifier ? QVariant::fromValue(*_vScrollModifier) : QVariant();
}

// Unlike KeyFromVariant, text or a value that cannot be read leaves the current modifier
// unchanged; only an invalid or null variant clears it.
void ZoomImageView::SetVerticalScrollWithMouseWheelKeyModifierVariant(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        // Cleared is not the same as NoModifier: it turns wheel scrolling on the vertical axis
        // off, while NoModifier lets it match whatever keys are held.
        _vScrollModifier.reset();
        return;
    }
    if (value.metaType() == QMetaType::fromType<Qt::KeyboardModifiers>()) {
        _vScrollModifier = value.value<Qt::KeyboardModifiers>();
        return;
    }
    if (value.metaType() == QMetaType::fromType<QString>() ||
        value.metaType() == QMetaType::fromType<QByteArray>()) {
        bool ok = false;
        // Several names can be joined, as in "ControlModifier|ShiftModifier".
        int flags = QMetaEnum::fromType<Qt::KeyboardModifiers>().keysToValue(
            value.toString().toLatin1().constData(), &ok);
        if (ok) {
            _vScrollModifier = Qt::KeyboardModifiers::fromInt(flags);
        }
        return;
    }
    bool ok = false;
    int flags = value.toInt(&ok);
    if (ok) {
        _vScrollModifier = Qt::KeyboardModifiers::fromInt(flags);
    }
}

}  // namespace Velloran
