#include "UI/Toasts/PrimaryBackend.h"

#include "UI/Toasts/NotificationBackends.h"

namespace Velloran::Updater {

// Desktop notifications with buttons where the session offers them, else a tray balloon;
// the dialog stays the fallback of the manager.
std::unique_ptr<IUIImpl> CreatePrimaryBackend() {
    return CreateNotificationBackend();
}

}  // namespace Velloran::Updater
