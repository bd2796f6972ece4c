/*
 * Runs a TaskDialogWindow on the GUI thread on behalf of a caller on any thread. Show opens the
 * window and waits; the window's Ended signal leads to FinishOnGuiThread, which stores the result
 * and wakes Show. The message methods go through SendMessage, which hands the message to the
 * window's Dispatch on the GUI thread. _window is changed on the GUI thread, while _mutex guards
 * the end state and the recorded texts.
 */
#include "UI/TaskDialog/IndirectTaskDialog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <stdexcept>

#include "UI/TaskDialog/GuiThread.h"
#include "UI/TaskDialog/TaskDialogWindow.h"

namespace Velloran::Updater {
IndirectTaskDialog::~IndirectTaskDialog() {
    if (_window.load() != nullptr && QCoreApplication::instance() != nullptr) {
        GuiThread::Invoke([this] {
            // The exchange runs on the GUI thread, so the window is deleted here only if
            // FinishOnGuiThread has not taken it already.
            if (TaskDialogWindow* window = _window.exchange(nullptr)) {
                delete window;
            }
        });
    }
}

int32_t IndirectTaskDialog::Show() {
    if (QCoreApplication::instance() == nullptr) {
        throw std::logic_error("IndirectTaskDialog failed to load");
    }
    {
        // Cleared before opening, because the dialog can end while it is still being opened and
        // must not have its result wiped.
        std::lock_guard lock(_mutex);
        _ended = false;
        _result = 0;
    }
    if (GuiThread::IsCurrent()) {
        QEventLoop loop;
        OpenOnGuiThread();
        // Null when the dialog ended during opening; no Ended signal would follow to quit the
        // loop, so it isn't started.
        if (TaskDialogWindow* window = _window.load()) {
            QObject::connect(window, &TaskDialogWindow::Ended, &loop, &QEventLoop::quit);
            loop.exec();
        }
    } else {
        GuiThread::Invoke([this] { OpenOnGuiThread(); });
        std::unique_lock lock(_mutex);
        // The predicate catches an end that came before the wait began.
        _endedSignal.wait(lock, [this] { return _ended; });
    }
    std::lock_guard lock(_mutex);
    return _result;
}

void IndirectTaskDialog::OpenOnGuiThread() {
    if (_endRequested) {
        FinishOnGuiThread(*_endRequested);  // closed before it could open
        return;
    }
    TaskDialogWindow::Config config{QString::fromStdString(WindowTitle),
                                    QString::fromStdString(MainInstruction),
                                    QString::fromStdString(Content),
                                    MainIcon,
                                    Flags,
                                    CommonButtons};
    auto* window = new TaskDialogWindow(config);
    QObject::connect(window, &TaskDialogWindow::ButtonPressed, window,
                     [this](int id) { ButtonClicked.Raise(*this, TaskDialogButtonEventArgs{id}); });
    QObject::connect(window, &TaskDialogWindow::Ended, window,
                     [this](int id) { FinishOnGuiThread(id); });
    // Stored before Created is raised, so that handlers can already send messages to the window.
    _window.store(window);
    Created.Raise(*this, TaskDialogCreatedEventArgs{});
    // A Created handler may have ended the dialog; then the window stays hidden.
    if (_window.load() == window && !window->HasEnded()) {
        window->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            window->raise();  // a dialog of a background program must come to the front
            window->activateWindow();
        }
    }
}

void IndirectTaskDialog::FinishOnGuiThread(int32_t id) {
    if (TaskDialogWindow* window = _window.exchange(nullptr)) {
        window->hide();
        // This runs inside the window's own Ended signal, so deletion is put off to the event
        // loop.
        window->deleteLater();
    }
    {
        std::lock_guard lock(_mutex);
        _ended = true;
        _result = id;
    }
    _endedSignal.notify_all();
}

intptr_t IndirectTaskDialog::SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (QCoreApplication::instance() == nullptr) {
        return 0;
    }
    intptr_t result = 0;
    GuiThread::Invoke([&] {
        if (message == TaskDialogMessages::EndDialog && _window.load() == nullptr) {
            // Remembered for OpenOnGuiThread, since no window can take it yet.
            _endRequested = static_cast<int32_t>(wParam);
            return;
        }
        if (TaskDialogWindow* window = _window.load()) {
            result = window->Dispatch(message, wParam, lParam);
        }
    });
    return result;
}

intptr_t IndirectTaskDialog::SendMessage(uint32_t message, uintptr_t wParam,
                                         const std::string& text) {
    // The raw pointer holds because SendMessage returns only after Dispatch has copied the text.
    return SendMessage(message, wParam, reinterpret_cast<intptr_t>(text.c_str()));
}

void IndirectTaskDialog::ClickButton(int32_t buttonId) {
    SendMessage(TaskDialogMessages::ClickButton, static_cast<uintptr_t>(buttonId), 0);
}

void IndirectTaskDialog::SetProgressBarPosition(int32_t position) {
    SendMessage(TaskDialogMessages::SetProgressBarPos, static_cast<uintptr_t>(position), 0);
}

void IndirectTaskDialog::SetProgressBarRange(int16_t minimum, int16_t maximum) {
    SendMessage(TaskDialogMessages::SetProgressBarRange, 0,
                MakeProgressRangeParam(minimum, maximum));
}

void IndirectTaskDialog::SetProgressBarState(TaskDialogProgressBarState state) {
    SendMessage(TaskDialogMessages::SetProgressBarState, static_cast<uintptr_t>(state), 0);
}

void IndirectTaskDialog::SetElementText(TaskDialogElements element, const std::string& text) {
    SendMessage(TaskDialogMessages::SetElementText, static_cast<uintptr_t>(element), text);
    // Recorded even when no window was open to show it.
    std::lock_guard lock(_mutex);
    _elementTexts[element] = text;
}

void IndirectTaskDialog::EndDialog(int32_t buttonId) {
    SendMessage(TaskDialogMessages::EndDialog, static_cast<uintptr_t>(buttonId), 0);
}

std::optional<std::string> IndirectTaskDialog::ElementText(TaskDialogElements element) const {
    std::lock_guard lock(_mutex);
    if (auto it = _elementTexts.find(element); it != _elementTexts.end()) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace Velloran::Updater
