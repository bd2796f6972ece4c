/*
 * Loads a picture and recolours it on every paint: SetSource stores it, and paintEvent has Render
 * use its alpha as a mask for the current App::IconBrush. Nothing tinted is kept between paints,
 * so a palette change needs just a repaint.
 */
#include "Velloran.GUI/Windows/TintedIcon.h"

#include <QEvent>
#include <QPainter>

#include "Velloran.GUI/App.h"

namespace Velloran::Gui {

TintedIcon::TintedIcon(QWidget* parent) : QWidget(parent) {}

bool TintedIcon::SetSource(const QString& path) {
    QImage image(path);
    if (image.isNull()) {
        return false;
    }
    _source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    _sourcePath = path;
    update();
    return true;
}

QImage TintedIcon::Render(const QSize& size) const {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (_source.isNull() || size.isEmpty()) {
        return out;
    }
    // The picture fits inside size and is centred: 100x50 into 40x40 becomes 40x20 at (0, 10).
    const QSize scaled = _source.size().scaled(size, Qt::KeepAspectRatio);
    const QRect target(
        QPoint((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, _source);
    // Keep the picture's alpha, take the colour from the brush.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), App::IconBrush());
    return out;
}

void TintedIcon::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    // Rendered in physical pixels, then tagged with the ratio so it draws at the widget's logical
    // size: 24x24 at ratio 2 is a 48x48 image.
    QImage image = Render(size() * ratio);
    image.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image);
}

void TintedIcon::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ApplicationPaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace Velloran::Gui
