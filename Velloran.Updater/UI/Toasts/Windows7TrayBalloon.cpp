/*
 * Shows a request as a tray balloon and waits for its click or close event. The tray object is
 * built, used and destroyed through GuiThread::Invoke, while Show may wait on another thread or on
 * the GUI thread itself.
 */
#include "UI/Toasts/Windows7TrayBalloon.h"

#include <QCoreApplication>
#include <stdexcept>

#include "UI/TaskDialog/GuiThread.h"
#include "UI/Toasts/AnswerSignal.h"

namespace Velloran::Updater {

Windows7TrayBalloon::~Windows7TrayBalloon() {
    try {
        Cleanup();
    } catch (...) {
        // the GUI thread is gone at process end; the icon goes with the process
        (void)_tray.release();
    }
}

void Windows7TrayBalloon::Initialize() {
    if (_initialized) {
        return;
    }
    _initialized = true;
    GuiThread::Invoke([this] { _tray = std::make_unique<SystemTray>(Tooltip, _balloonDisplayMs); });
}

std::string Windows7TrayBalloon::Show(const UIOptions& options) {
    // The tray is checked too, because Initialize sets the flag before building it and a throwing
    // constructor leaves _tray null.
    if (!_initialized || !_tray) {
        throw std::logic_error("Windows7TrayBalloon is not initialized.");
    }
    auto answer = std::make_shared<AnswerSignal>();
    SystemTray& tray = *_tray;
    // Both handlers are added before the balloon is shown, so an early click is not lost.
    const auto clicked = tray.BalloonClicked.Add(
        [answer](SystemTray&, const BalloonEventArgs&) { answer->Set(UIAnswers::BodyClicked); });
    const auto closed = tray.BalloonClosed.Add(
        [answer](SystemTray&, const BalloonEventArgs&) { answer->Set(UIAnswers::Closed); });
    // Removes the handlers on every way out, including an exception, so a later balloon does not
    // feed this request's signal.
    struct Detach {
        SystemTray& Tray;
        HandlerList<SystemTray, BalloonEventArgs>::Token Clicked, Closed;
        ~Detach() {
            Tray.BalloonClicked.Remove(Clicked);
            Tray.BalloonClosed.Remove(Closed);
        }
    } detach{tray, clicked, closed};

    bool shown = false;
    GuiThread::Invoke([&] {
        shown = tray.ShowBalloonTip(options.Title, options.MessageText, SystemTray::NIIF::Info);
    });
    if (!shown) {
        return UIAnswers::Closed;  // no event would ever come
    }
    return answer->Wait();
}

void Windows7TrayBalloon::Cleanup() {
    if (!_initialized) {
        return;
    }
    if (_tray) {
        GuiThread::Invoke([this] { _tray.reset(); });
    }
    _initialized = false;
}

}  // namespace Velloran::Updater
