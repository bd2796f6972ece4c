/*
 * Drives Qt's event loop from a test and finds the open task dialog and its parts. Waiting is done
 * by polling, with events processed in short slices between checks, so the helpers belong on the
 * GUI thread.
 */
#include "GuiTestHelpers.h"

#include <QElapsedTimer>
#include <QThread>

namespace Velloran::Updater::Testing {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout.
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps the loop from using a full core when no events are pending.
        QThread::msleep(2);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

TaskDialogWindow* OpenTaskDialog(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<TaskDialogWindow*>(widget);
        // A dialog that has ended may still be visible, so HasEnded is checked too.
        if (window != nullptr && window->isVisible() && !window->HasEnded() &&
            (title.isEmpty() || window->windowTitle() == title)) {
            return window;
        }
    }
    return nullptr;
}

TaskDialogWindow* WaitForTaskDialog(const QString& title, std::chrono::milliseconds timeout) {
    TaskDialogWindow* found = nullptr;
    // Each try overwrites found, so after a timeout it is null.
    PumpUntil([&] { return (found = OpenTaskDialog(title)) != nullptr; }, timeout);
    return found;
}

QAbstractButton* DialogButton(TaskDialogWindow* window, QDialogButtonBox::StandardButton which) {
    auto* box = window->findChild<QDialogButtonBox*>("buttonBox");
    return box != nullptr ? box->button(which) : nullptr;
}

QString ContentText(TaskDialogWindow* window) {
    auto* label = window->findChild<QLabel*>("contentLabel");
    return label != nullptr ? label->text() : QString();
}

QProgressBar* ProgressBar(TaskDialogWindow* window) {
    return window->findChild<QProgressBar*>("progressBar");
}

}  // namespace Velloran::Updater::Testing
