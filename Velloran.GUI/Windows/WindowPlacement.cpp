/*
 * Opens a window maximised over the primary screen, or lifts one to the front by holding a
 * stay-on-top hint on its native handle until a timer clears it.
 */
#include "Velloran.GUI/Windows/WindowPlacement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace Velloran::Gui {

void PrepareMaximized(QWidget& window) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window.setGeometry(screen->availableGeometry());
    }
    window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void BringToFrontOnce(QWidget& window) {
    window.raise();
    window.activateWindow();
    // Null until the native window exists; called before that, the function does no more than
    // raise and activate.
    QWindow* handle = window.windowHandle();
    if (!handle) {
        return;
    }
    // On the native window only: the widget's own flags would re-create (and hide) it.
    handle->setFlag(Qt::WindowStaysOnTopHint, true);
    QPointer<QWindow> guard(handle);
    QTimer::singleShot(200, handle, [guard] {
        if (guard) {
            guard->setFlag(Qt::WindowStaysOnTopHint, false);
        }
    });
}

}  // namespace Velloran::Gui
