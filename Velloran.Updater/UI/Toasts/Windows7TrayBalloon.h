#pragma once
#include <memory>
#include <string>

#include "UI/IUIImpl.h"
#include "UI/Toasts/SystemTray.h"

namespace Velloran::Updater {

// The notification back-end for desktops with a system tray but no notification
// service with buttons: each request becomes a balloon on the updater's tray icon, and
// Show answers "body_clicked" or "closed". Without a tray it answers "closed" at once, so
// the notification manager shows the dialog.
class Windows7TrayBalloon : public IUIImpl {
public:
    static constexpr const char* Tooltip = "Brennic Velloran Updater";

    explicit Windows7TrayBalloon(int balloonDisplayMs = SystemTray::DefaultBalloonDisplayMs)
        : _balloonDisplayMs(balloonDisplayMs) {}
    ~Windows7TrayBalloon() override;

    // Makes the tray icon on the GUI thread; failures there propagate.
    void Initialize() override;
    // Throws std::logic_error("Windows7TrayBalloon is not initialized.") before Initialize.
    std::string Show(const UIOptions& options) override;
    void Cleanup() override;
    // A balloon has no buttons: it is clicked or it goes away.
    bool ShowsButtons() const override { return false; }

    // The tray (GUI-thread object), null until initialised.
    SystemTray* Tray() const { return _tray.get(); }

private:
    int _balloonDisplayMs;
    std::unique_ptr<SystemTray> _tray;
    bool _initialized = false;
};

}  // namespace Velloran::Updater
