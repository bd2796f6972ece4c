/*
 * Draws the label's text itself, shortened to the current width, while text() keeps the full
 * string.
 */
#include "Velloran.GUI/Windows/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace Velloran::Gui {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The text's length has no say in the layout, so a long name cannot widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::DisplayedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QString shown = DisplayedText();
    // Decided at each paint, because a resize can change whether the text fits.
    setToolTip(shown == text() ? QString() : text());
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), shown, foregroundRole());
}

}  // namespace Velloran::Gui
