#pragma once
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringList>
#include <QWheelEvent>
#include <memory>

#include "imageview/ZoomImageView.h"

namespace Velloran::Testing {

// An image whose pixel (x, y) has red = x % 256, green = y % 256, blue 0x40: a pixel read back
// from a rendering tells which image pixel was drawn there.
inline QImage CoordinateImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = qRgb(x % 256, y % 256, 0x40);
        }
    }
    return image;
}

inline QImage SolidImage(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// A shown view whose control is `size`; with an image when given.
inline std::unique_ptr<ZoomImageView> ShownView(QSize size, const QImage& image = {}) {
    auto view = std::make_unique<ZoomImageView>();
    view->resize(size);
    if (!image.isNull()) {
        view->SetImage(image);
    }
    view->show();
    QApplication::processEvents();
    return view;
}

// Resizes the control so that its viewport gets `viewportSize` with the bars it then shows.
inline void SetViewportSize(ZoomImageView& view, QSize viewportSize) {
    for (int pass = 0; pass < 4; ++pass) {
        QSize current = view.viewport()->size();
        if (current == viewportSize) {
            return;
        }
        view.resize(view.size() + (viewportSize - current));
        QApplication::processEvents();
    }
}

// Records the names of PropertyChanged.
struct NameRecorder {
    explicit NameRecorder(ZoomImageView& view) {
        QObject::connect(&view, &ZoomImageView::PropertyChanged,
                         [this](const QString& name) { names << name; });
    }
    QStringList names;
};

inline void SendMouse(ZoomImageView& view, QEvent::Type type, QPointF position,
                      Qt::MouseButton button, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = view.viewport();
    QMouseEvent event(type, position, target->mapToGlobal(position), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

// Press at `from`, move to each of `path`, release at the last point.
inline void Drag(ZoomImageView& view, Qt::MouseButton button, QPointF from,
                 std::initializer_list<QPointF> path) {
    SendMouse(view, QEvent::MouseButtonPress, from, button, button);
    QPointF last = from;
    for (QPointF point : path) {
        SendMouse(view, QEvent::MouseMove, point, Qt::NoButton, button);
        last = point;
    }
    SendMouse(view, QEvent::MouseButtonRelease, last, button, Qt::NoButton);
}

// Sends a wheel event of `notches` (120 angle units each); returns whether it was accepted.
inline bool SendWheel(ZoomImageView& view, QPointF position, QPointF notches,
                      Qt::KeyboardModifiers modifiers, quint64 timestamp) {
    QWidget* target = view.viewport();
    QPoint angle(qRound(notches.x() * 120), qRound(notches.y() * 120));
    QWheelEvent event(position, target->mapToGlobal(position), QPoint(), angle, Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    event.setTimestamp(timestamp);
    event.setAccepted(false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

// Sends a key press or release to the control; returns whether it was accepted.
inline bool SendKey(ZoomImageView& view, QEvent::Type type, int key,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(type, key, modifiers);
    event.setAccepted(false);
    QApplication::sendEvent(&view, &event);
    return event.isAccepted();
}

}  // namespace Velloran::Testing
