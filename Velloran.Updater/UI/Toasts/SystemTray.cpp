/*
 * Shows balloons on one tray icon and turns the reports of Qt and a timer into at most one event
 * per balloon. ShowBalloonTip marks a balloon as open and starts the timer; a click, the end of
 * Qt's balloon widget or the timer then closes it. Whichever comes first clears the mark, so the
 * others find nothing to report.
 */
#include "UI/Toasts/SystemTray.h"

#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <stdexcept>

#include "UI/ProductLogo.h"

namespace Velloran::Updater {
namespace {

QIcon ObtainIcon() {
    try {
        return ProductLogo::Load();
    } catch (const std::exception&) {
        return SystemTray::CreateSimpleIcon(16, 16, 0xFF0000FF);
    }
}

QSystemTrayIcon::MessageIcon ToMessageIcon(SystemTray::NIIF icon) {
    switch (icon) {
        case SystemTray::NIIF::Info:
            return QSystemTrayIcon::Information;
        case SystemTray::NIIF::Warning:
            return QSystemTrayIcon::Warning;
        case SystemTray::NIIF::Error:
            return QSystemTrayIcon::Critical;
        default:
            return QSystemTrayIcon::NoIcon;
    }
}

}  // namespace

QString SystemTray::Cut(const QString& text, int limit) {
    if (text.size() <= limit) {
        return text;
    }
    int end = limit;
    // A cut between the halves of a pair would leave a lone surrogate. With limit 63 and a high
    // surrogate at index 62, the result has 62 units.
    if (end > 0 && text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return text.left(end);
}

QIcon SystemTray::CreateSimpleIcon(int width, int height, uint32_t argb) {
    QPixmap pixmap(width, height);
    if (pixmap.isNull()) {
        return {};
    }
    pixmap.fill(QColor::fromRgba(argb));
    return QIcon(pixmap);
}

SystemTray::SystemTray(const std::string& tooltip, int balloonDisplayMs)
    : _tooltip(Cut(QString::fromStdString(tooltip), MaxTooltipLength)),
      _balloonDisplayMs(balloonDisplayMs) {
    const QIcon icon = ObtainIcon();
    if (icon.isNull()) {
        throw std::invalid_argument(
            "Failed to create or obtain valid icon handle (Parameter 'iconHandle')");
    }
    _icon = std::make_unique<QSystemTrayIcon>(icon);
    _icon->setToolTip(_tooltip);
    QObject::connect(_icon.get(), &QSystemTrayIcon::messageClicked, [this] { OnMessageClicked(); });
    _balloonTimer.setSingleShot(true);
    // With the default 10000 ms this timer fires first, as Qt's own balloon time is set to 10501
    // ms.
    _balloonTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_balloonTimer, &QTimer::timeout, [this] { OnBalloonTimeout(); });
    _icon->show();
}

SystemTray::~SystemTray() {
    Dispose();
}

void SystemTray::Dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _balloonTimer.stop();
    _balloonOpen = false;
    // The icon is the context of the queued balloon-gone connections, so destroying it also
    // discards calls still waiting in the event queue.
    if (_icon) {
        _icon->hide();
        _icon.reset();
    }
}

bool SystemTray::ShowBalloonTip(const std::string& title, const std::string& text, NIIF icon) {
    if (_disposed || !_icon || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    if (!_icon->isVisible()) {
        _icon->show();
    }
    // Qt's own balloon timer is coarse (up to 5 % early); ours is exact and ends the display
    // time, so the balloon's own one is set a little later.
    _icon->showMessage(Cut(QString::fromStdString(title), MaxTitleLength),
                       Cut(QString::fromStdString(text), MaxTextLength), ToMessageIcon(icon),
                       _balloonDisplayMs + _balloonDisplayMs / 20 + 1);
    _balloonOpen = true;
    // The number tells a late report from a current one. If balloon 2 replaces balloon 1, the
    // queued call for 1 finds the generation at 2 and is ignored.
    const uint64_t balloon = ++_balloonGeneration;
    // Where Qt draws the balloon itself, it tells when the balloon goes (its close button,
    // its own time-out). Queued, so that a click, which also closes it, is reported first.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QBalloonTip")) {
            QObject::connect(
                widget, &QObject::destroyed, _icon.get(),
                [this, balloon] { OnBalloonGone(balloon); }, Qt::QueuedConnection);
        }
    }
    // Elsewhere Qt says nothing when a balloon goes away: time it ourselves.
    _balloonTimer.start(_balloonDisplayMs);
    return true;
}

void SystemTray::OnBalloonGone(uint64_t balloon) {
    if (balloon == _balloonGeneration) {
        OnBalloonTimeout();
    }
}

void SystemTray::OnMessageClicked() {
    if (!_balloonOpen) {
        return;
    }
    // Cleared and stopped before raising: the balloon-gone call that follows a click then does
    // nothing, and a handler that shows a new balloon keeps its fresh timer.
    _balloonOpen = false;
    _balloonTimer.stop();
    BalloonClicked.Raise(*this, {});
}

void SystemTray::OnBalloonTimeout() {
    if (!_balloonOpen) {
        return;
    }
    _balloonOpen = false;
    _balloonTimer.stop();
    BalloonClosed.Raise(*this, {});
}

}  // namespace Velloran::Updater
