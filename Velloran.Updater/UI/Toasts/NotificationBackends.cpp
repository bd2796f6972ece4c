/*
 * Picks the back-end by asking the notification service once per call, so a caller keeps the
 * object rather than asking again.
 */
#include "UI/Toasts/NotificationBackends.h"

#include "UI/Toasts/NotificationServiceProbe.h"
#include "UI/Toasts/Windows10Toast.h"
#include "UI/Toasts/Windows7TrayBalloon.h"

namespace Velloran::Updater {

std::unique_ptr<IUIImpl> CreateNotificationBackend() {
    if (NotificationServiceProbe::OffersActions()) {
        return std::make_unique<Windows10Toast>();
    }
    return std::make_unique<Windows7TrayBalloon>();
}

}  // namespace Velloran::Updater
