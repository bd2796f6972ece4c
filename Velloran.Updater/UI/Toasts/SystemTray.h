#pragma once
#include <QIcon>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "UI/TaskDialog/HandlerList.h"

class QSystemTrayIcon;

namespace Velloran::Updater {

struct BalloonEventArgs {};

// One icon in the desktop's system tray (StatusNotifierItem or XEmbed tray, whichever
// the desktop has, through QSystemTrayIcon) that shows balloons and reports a click on one
// or its going away. Qt puts the icon back by itself when a tray appears again. A
// GUI-thread object: construct, show and dispose it there; the events are raised there.
class SystemTray {
public:
    enum class NIIF : uint32_t { None = 0, Info = 1, Warning = 2, Error = 3 };

    static constexpr int MaxTooltipLength = 127;
    static constexpr int MaxTitleLength = 63;
    static constexpr int MaxTextLength = 255;
    static constexpr int DefaultBalloonDisplayMs = 10000;

    // Icon: the product logo, else a synthesised 16 x 16 one; throws std::invalid_argument
    // when neither can be had.
    explicit SystemTray(const std::string& tooltip, int balloonDisplayMs = DefaultBalloonDisplayMs);
    ~SystemTray();
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    HandlerList<SystemTray, BalloonEventArgs> BalloonClicked;
    // Raised when the balloon went away without a click: closed by the user where the
    // platform tells, else once its display time has passed.
    HandlerList<SystemTray, BalloonEventArgs> BalloonClosed;

    // Shows the balloon with the texts cut to their limits. False when it cannot be shown
    // (no tray on the desktop, or disposed): then no event will follow.
    bool ShowBalloonTip(const std::string& title, const std::string& text, NIIF icon);

    // Removes the icon; nothing happens afterwards.
    void Dispose();

    QSystemTrayIcon* Icon() const { return _icon.get(); }
    const QString& Tooltip() const { return _tooltip; }

    // The first `limit` UTF-16 units, never splitting a surrogate pair.
    static QString Cut(const QString& text, int limit);
    static QIcon CreateSimpleIcon(int width, int height, uint32_t argb);

private:
    void OnMessageClicked();
    void OnBalloonTimeout();
    void OnBalloonGone(uint64_t balloon);

    QString _tooltip;
    int _balloonDisplayMs;
    std::unique_ptr<QSystemTrayIcon> _icon;
    QTimer _balloonTimer;
    bool _balloonOpen = false;
    uint64_t _balloonGeneration = 0;  // the balloon shown last
    bool _disposed = false;
};

}  // namespace Velloran::Updater
