/*
 * Paints a rounded, bordered box that stands in for the background of a button inside the frame.
 * The frame installs itself as event filter on added children it recognises as buttons, and their
 * hover, press, enabled and focus events trigger a repaint. No state is stored: paintEvent asks
 * the first direct child button each time.
 */
#include "Velloran.GUI/Windows/RoundedFrame.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QEvent>
#include <QPainter>

namespace Velloran::Gui {

RoundedFrame::RoundedFrame(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(1, 1, 1, 1);
}

QColor RoundedFrame::BorderColor(const QPalette& palette) {
    return palette.color(QPalette::Mid);
}

void RoundedFrame::childEvent(QChildEvent* event) {
    QFrame::childEvent(event);
    if (event->added()) {
        if (auto* button = qobject_cast<QAbstractButton*>(event->child())) {
            button->installEventFilter(this);
        }
    }
}

bool RoundedFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::EnabledChange:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // The filter runs before the button handles the event, but update() only schedules
            // painting, so the new state is normally in place when paintEvent reads it.
            update();
            break;
        default:
            break;
    }
    return QFrame::eventFilter(watched, event);
}

void RoundedFrame::paintEvent(QPaintEvent*) {
    const QAbstractButton* button =
        findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    QColor fill = palette().color(QPalette::Button);
    if (button && button->isEnabled()) {
        if (button->isDown()) {
            // Divides the colour's HSV value by 1.12, for example 224 to 200.
            fill = fill.darker(112);
        } else if (button->underMouse()) {
            fill = fill.lighter(106);
        }
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the border inside: a
    // width of 100 runs from 0.5 to 99.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor border = BorderColor(palette());
    if (button && button->hasFocus()) {
        border = palette().color(QPalette::Highlight);
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 4, 4);
}

}  // namespace Velloran::Gui
