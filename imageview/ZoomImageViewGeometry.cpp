// Where the image sits in the viewport and the conversions between viewport and image pixels.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "imageview/ZoomImageView.h"

namespace Velloran {

// Works out where the image is drawn inside the viewport and converts between viewport pixels and
// image pixels. GetImageViewPort gives the target rectangle, and in Normal mode
// GetSourceImageRegion divides that rectangle by the zoom factor to find the matching part of the
// image. The scroll offset is kept in zoomed pixels, so it is added or subtracted before dividing
// by the factor or after multiplying by it. Everything here only reads state except ScrollTo,
// which goes through SetOffset.
QRectF ZoomImageView::GetImageViewPort() const {
    if (_image.isNull()) {
        return {0, 0, 0, 0};
    }
    QSizeF view = Viewport();
    if (view.width() == 0 && view.height() == 0) {
        return {0, 0, 0, 0};
    }
    const double availableWidth = view.width() - _padding.left() - _padding.right();
    const double availableHeight = view.height() - _padding.top() - _padding.bottom();
    switch (_sizeMode) {
        case SizeModes::Normal: {
            // Centring applies per axis and only while that axis has no scroll bar: a 400 wide
            // view with a 300 wide scaled image gives x = 50. With a bar visible the rectangle
            // starts at 0.
            double x = _autoCenter && !IsHorizontalBarVisible()
                           ? (view.width() - ScaledImageWidth()) * 0.5
                           : 0.0;
            double y = _autoCenter && !IsVerticalBarVisible()
                           ? (view.height() - ScaledImageHeight()) * 0.5
                           : 0.0;
            // The smaller of the view and what is left of the scaled image beyond the offset: view
            // 400, scaled width 1000 and offset 700 leave 300 to draw.
            double width = std::min(view.width(), ScaledImageWidth() - std::abs(_offset.x()));
            double height = std::min(view.height(), ScaledImageHeight() - std::abs(_offset.y()));
            return {x, y, width, height};
        }
        case SizeModes::Stretch:
            // Padding wider or higher than the view would otherwise give a negative size.
            if (availableWidth <= 0 || availableHeight <= 0) {
                return {0, 0, 0, 0};
            }
            return {static_cast<double>(_padding.left()), static_cast<double>(_padding.top()),
                    availableWidth, availableHeight};
        case SizeModes::Fit: {
            double scale =
                std::min(availableWidth / _image.width(), availableHeight / _image.height());
            // Written as a negation so that NaN is turned away along with zero and negative
            // scales.
            if (!(scale > 0)) {
                return {0, 0, 0, 0};
            }
            // A 200x100 image in a 150x150 space gets the scale min(0.75, 1.5) = 0.75 and so
            // 150x75.
            double width = std::floor(scale * _image.width());
            double height = std::floor(scale * _image.height());
            // Centring uses the whole view, so here the padding limits the size but does not shift
            // the position.
            if (_autoCenter) {
                return {(view.width() - width) * 0.5, (view.height() - height) * 0.5, width,
                        height};
            }
            return {static_cast<double>(_padding.left()), static_cast<double>(_padding.top()),
                    width, height};
        }
    }
    // Reached only by a value outside the three modes, which SetSizeMode refuses to store.
    throw std::out_of_range("SizeMode");
}

QRectF ZoomImageView::GetSourceImageRegion() const {
    if (_image.isNull()) {
        return {0, 0, 0, 0};
    }
    // Stretch and Fit show the whole image, so offset and zoom factor play no part.
    if (_sizeMode != SizeModes::Normal) {
        return {0, 0, static_cast<double>(_image.width()), static_cast<double>(_image.height())};
    }
    QRectF rect = GetImageViewPort();
    double factor = ZoomFactor();
    // At factor 2, an offset of 100 and a 400 wide rectangle give a region starting at 50 and 200
    // wide.
    return {_offset.x() / factor, _offset.y() / factor, rect.width() / factor,
            rect.height() / factor};
}

QRectF ZoomImageView::GetScaledRectangle(const QRectF& imageRect) const {
    double factor = ZoomFactor();
    return {imageRect.x() * factor, imageRect.y() * factor, imageRect.width() * factor,
            imageRect.height() * factor};
}

// Reverses PointToImage: with factor 2, origin 10 and offset 30, image x 40 lands at 10 - 30 + 80
// = 60, and PointToImage turns 60 back into 40.
QRectF ZoomImageView::GetOffsetRectangle(const QRectF& imageRect, const QPointF& origin) const {
    double factor = ZoomFactor();
    return {origin.x() - _offset.x() + imageRect.x() * factor,
            origin.y() - _offset.y() + imageRect.y() * factor, imageRect.width() * factor,
            imageRect.height() * factor};
}

QPointF ZoomImageView::PointToImage(const QPointF& point, bool fitToBounds) const {
    QRectF rect = GetImageViewPort();
    if (fitToBounds) {
        // Both edges count as inside. A point outside yields (0, 0), which callers cannot tell
        // from a hit on the top left pixel.
        bool inside = rect.x() <= point.x() && point.x() <= rect.x() + rect.width() &&
                      rect.y() <= point.y() && point.y() <= rect.y() + rect.height();
        if (!inside) {
            return {0, 0};
        }
    }
    double factor = ZoomFactor();
    double x = (point.x() + _offset.x() - rect.x()) / factor;
    double y = (point.y() + _offset.y() - rect.y()) / factor;
    if (fitToBounds) {
        // std::clamp needs its lower bound not to exceed the upper one, and an empty image would
        // make the upper bound -1.
        if (_image.width() < 1 || _image.height() < 1) {
            throw std::invalid_argument("image is too small to hold a point (minimum > maximum)");
        }
        // The last valid position is the index of the last pixel: for a width of 200, 199.6
        // becomes 199.
        x = std::clamp(x, 0.0, _image.width() - 1.0);
        y = std::clamp(y, 0.0, _image.height() - 1.0);
    }
    return {x, y};
}

QRectF ZoomImageView::FitRectangle(const QRectF& imageRect) const {
    if (_image.isNull()) {
        return {0, 0, 0, 0};
    }
    double x = imageRect.x();
    double y = imageRect.y();
    double width = imageRect.width();
    double height = imageRect.height();
    // Moving the edge to 0 also takes the cut part off the size: x -10 with width 50 becomes x 0
    // with width 40. A rectangle wholly outside the image comes back with a zero or negative size,
    // so callers must check it, as ViewPortOnPointerMoved does.
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (x + width > _image.width()) {
        width = _image.width() - x;
    }
    if (y + height > _image.height()) {
        height = _image.height() - y;
    }
    return {x, y, width, height};
}

void ZoomImageView::ScrollTo(const QPointF& imagePoint, const QPointF& viewportPoint) {
    double factor = ZoomFactor();
    // At factor 2, bringing image x 100 under viewport x 50 needs an offset of 150.
    SetOffset(QPointF(imagePoint.x() * factor - viewportPoint.x(),
                      imagePoint.y() * factor - viewportPoint.y()));
}

// A 100x50 overlay in a 200x200 rectangle has scales 2 and 4. Fitting takes 2 and leaves 50 free
// above and below; covering takes 4 and spills 100 over each side. The overlay must not be null,
// since its size is a divisor.
QRectF ZoomImageView::FitOverlay(const QImage& overlay, const QRectF& rect, bool cover) const {
    double scaleX = rect.width() / overlay.width();
    double scaleY = rect.height() / overlay.height();
    double scale = cover ? std::max(scaleX, scaleY) : std::min(scaleX, scaleY);
    double width = scale * overlay.width();
    double height = scale * overlay.height();
    return {rect.x() + (rect.width() - width) * 0.5, rect.y() + (rect.height() - height) * 0.5,
            width, height};
}

QRectF ZoomImageView::CenterOverlay(const QImage& overlay, const QRectF& rect) const {
    return {rect.x() + (rect.width() - overlay.width()) * 0.5,
            rect.y() + (rect.height() - overlay.height()) * 0.5,
            static_cast<double>(overlay.width()), static_cast<double>(overlay.height())};
}

}  // namespace Velloran
