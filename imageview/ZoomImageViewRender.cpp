// Drawing: checkerboard, image, tracker, pixel grid, selection and overlay.
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <vector>

#include "imageview/ZoomImageView.h"

namespace Velloran {
namespace {

// Paints the control in layers, each covering the one before: checkerboard, image, tracker, pixel
// grid, selection and overlay. The event handler fills the control's own surface, while paintEvent
// shifts the viewport's painter to control coordinates and hands it to Render. Render takes the
// target and source rectangles from the geometry functions. The grid brush, two of the pens and
// the reduced images are made on first use and kept until a setter drops them, so setters must
// reset whatever depends on their value.
QPen ThinPen(const QBrush& brush, double width) {
    QPen pen(brush, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

}  // namespace

const QBrush& ZoomImageView::EnsureGridBrush() {
    if (!_gridBrush) {
        // At least one pixel, since a tile of size zero could not be painted on.
        int cell = std::max(1, _gridCellSize);
        // Two by two cells are the smallest piece that repeats without a seam: a cell of 8 gives a
        // 16x16 tile.
        QPixmap tile(2 * cell, 2 * cell);
        tile.fill(Qt::transparent);
        QPainter painter(&tile);
        // Writes each colour with its own alpha instead of blending it with what is there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(0, 0, cell, cell, _gridColor);
        painter.fillRect(cell, 0, cell, cell, _gridColorAlternate);
        painter.fillRect(0, cell, cell, cell, _gridColorAlternate);
        painter.fillRect(cell, cell, cell, cell, _gridColor);
        // Painting must be finished before the pixmap is copied into the brush.
        painter.end();
        _gridBrush = QBrush(tile);
    }
    return *_gridBrush;
}

const QPen& ZoomImageView::EnsurePixelGridPen() {
    if (!_pixelGridPen) {
        _pixelGridPen = ThinPen(_pixelGridColor, 1);
    }
    return *_pixelGridPen;
}

const QPen& ZoomImageView::EnsureSelectionBorderPen() {
    if (!_selectionPen) {
        _selectionPen = ThinPen(_selectionColor, 1);
    }
    return *_selectionPen;
}

QPen ZoomImageView::EnsureOverlayBorderPen() const {
    // The frame takes the colour alone: a transparent colour gives an invisible frame.
    return ThinPen(QBrush(_overlayBorderColor), _overlayBorderThickness);
}

// Returns a reduced copy of the whole image, with the scale in device pixels per image pixel. The
// reference points into _downscales and holds only until the next call or SetImage changes that
// list.
const QImage& ZoomImageView::EnsureDownscaledImage(double scale) {
    // Each side keeps at least one pixel: 1000x2 at 0.1 gives 100x1. Entries are found by this
    // rounded size, so scales that round alike share one copy.
    const QSize size(std::max(1, static_cast<int>(std::lround(_image.width() * scale))),
                     std::max(1, static_cast<int>(std::lround(_image.height() * scale))));
    const auto found = std::find_if(_downscales.begin(), _downscales.end(),
                                    [&](const Downscale& d) { return d.Size == size; });
    if (found != _downscales.end()) {
        // Moves the hit to the front and keeps the order of the rest: A, B, C with a hit on C
        // becomes C, A, B. The last entry is thus the one unused for longest.
        std::rotate(_downscales.begin(), found, found + 1);
        return _downscales.front().Image;
    }
    constexpr std::size_t Kept = 3;
    // Makes room before the insertion, so the list holds three entries at most and the one unused
    // for longest goes first.
    if (_downscales.size() >= Kept) {
        _downscales.pop_back();
    }
    // Area averaging over every source pixel, once per zoom level: repaints at that level
    // then copy pixels 1:1.
    _downscales.insert(_downscales.begin(), {size, _image.scaled(size, Qt::IgnoreAspectRatio,
                                                                 Qt::SmoothTransformation)});
    return _downscales.front().Image;
}

bool ZoomImageView::event(QEvent* event) {
    // The control's own surface (under the bars' corner) shows the checkerboard too.
    if (event->type() == QEvent::Paint && _showGrid && _gridCellSize > 0) {
        // Lives only in this block, so that it is finished before the base class handles the same
        // paint event.
        QPainter painter(this);
        painter.setClipRegion(static_cast<QPaintEvent*>(event)->region());
        painter.fillRect(rect(), EnsureGridBrush());
    }
    return QAbstractScrollArea::event(event);
}

void ZoomImageView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    // Render works in control coordinates; the viewport sits at its own position inside.
    painter.translate(-QPointF(viewport()->pos()));
    Render(painter);
}

void ZoomImageView::Render(QPainter& painter) {
    const double width = this->width();
    const double height = this->height();
    if (width <= 0 || height <= 0) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);

    if (_showGrid && _gridCellSize > 0) {
        // Filled from the control's origin, as in the event handler, so the pattern runs on across
        // the viewport's edge without a break.
        painter.fillRect(QRectF(0, 0, width, height), EnsureGridBrush());
    }
    if (_image.isNull()) {
        return;
    }

    // Everything below is placed in viewport coordinates.
    painter.save();
    // Cancels the shift made in paintEvent.
    painter.translate(QPointF(viewport()->pos()));

    const QRectF imageRect = GetImageViewPort();
    const QRectF source = GetSourceImageRegion();
    // Device pixels per image pixel (Fit and Stretch scale by their own rectangle).
    const double scale = source.width() > 0 ? imageRect.width() / source.width() *
                                                  painter.device()->devicePixelRatioF()
                                            : 1.0;
    // Below one device pixel per image pixel, plain sampling would skip pixels. A 1000 wide image
    // shown 250 wide at a device ratio of 2 has the scale 0.5 and is drawn from a 500 wide copy.
    if (!imageRect.isEmpty() && scale < 1.0) {
        const QImage& downscaled = EnsureDownscaledImage(scale);
        // Taken from the real size of the copy, because rounding shifts it away from the scale: a
        // width of 333 at 0.5 gives 167, not 166.5.
        const double sx = static_cast<double>(downscaled.width()) / _image.width();
        const double sy = static_cast<double>(downscaled.height()) / _image.height();
        painter.drawImage(
            imageRect, downscaled,
            QRectF(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy));
    } else if (!imageRect.isEmpty()) {
        // Smoothing is off here, so enlarged pixels keep hard edges.
        painter.drawImage(imageRect, _image, source);
    }
    const double factor = ZoomFactor();

    if (!_trackerImage.isNull() && _pointerPosition.x() >= 0 && _pointerPosition.y() >= 0) {
        // With auto zoom, a 20 pixel tracker is 60 pixels wide at factor 3; without it the size
        // stays fixed. Either way it is centred on the pointer.
        double trackerWidth = _trackerImage.width() * (_trackerImageAutoZoom ? factor : 1.0);
        double trackerHeight = _trackerImage.height() * (_trackerImageAutoZoom ? factor : 1.0);
        painter.drawImage(
            QRectF(_pointerPosition.x() - trackerWidth * 0.5,
                   _pointerPosition.y() - trackerHeight * 0.5, trackerWidth, trackerHeight),
            _trackerImage);
    }

    if (_sizeMode == SizeModes::Normal && factor > _pixelGridZoomThreshold &&
        !imageRect.isEmpty()) {
        std::vector<QLineF> lines;
        const double right = imageRect.x() + imageRect.width();
        const double bottom = imageRect.y() + imageRect.height();
        // Starts at the first pixel border inside the rectangle: with factor 10 and offset 23 the
        // remainder is 3, so lines fall at 7, 17, 27 and so on from the left edge. The outer
        // border comes from drawRect below.
        for (double x = imageRect.x() + factor - std::fmod(_offset.x(), factor); x < right;
             x += factor) {
            lines.emplace_back(x, imageRect.y(), x, bottom);
        }
        for (double y = imageRect.y() + factor - std::fmod(_offset.y(), factor); y < bottom;
             y += factor) {
            lines.emplace_back(imageRect.x(), y, right, y);
        }
        painter.setPen(EnsurePixelGridPen());
        painter.setBrush(Qt::NoBrush);
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
        painter.drawRect(imageRect);
    }

    if (HaveSelection()) {
        // Keeps a selection that is partly scrolled away from being drawn beyond the image. The
        // clip also holds for the overlay and lasts until the restore.
        painter.setClipRect(imageRect, Qt::IntersectClip);
        // The selection is stored in image pixels, so it follows zooming and scrolling without
        // being updated.
        const QRectF selection = GetOffsetRectangle(_selectionRegion, imageRect.topLeft());
        painter.fillRect(selection, _selectionColor);
        painter.setPen(EnsureSelectionBorderPen());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(selection);
        if (!_overlayImage.isNull()) {
            QRectF target;
            switch (_overlayMode) {
                case OverlayModes::Fit:
                    target = FitOverlay(_overlayImage, selection, false);
                    break;
                case OverlayModes::Cover:
                    target = FitOverlay(_overlayImage, selection, true);
                    break;
                case OverlayModes::ActualSize:
                    target = CenterOverlay(_overlayImage, selection);
                    break;
                default:
                    // Other modes stretch the overlay over the whole selection, whatever its
                    // proportions.
                    target = selection;
                    break;
            }
            // A signature picture shrunk to the box reads better filtered than sampled.
            painter.setRenderHint(QPainter::SmoothPixmapTransform,
                                  target.width() < _overlayImage.width());
            painter.drawImage(target, _overlayImage);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.setPen(EnsureOverlayBorderPen());
            // Frames the picture itself, which can be smaller or larger than the selection. The
            // brush is still NoBrush from the selection frame, so the picture is not painted over.
            painter.drawRect(target);
        }
    }
    // Undoes the shift, the narrowed clip and the pens set since the matching save.
    painter.restore();
}

}  // namespace Velloran
