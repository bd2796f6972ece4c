#pragma once
#include <memory>

#include "UI/IUIImpl.h"

namespace Velloran::Updater {

// The primary back-end for this desktop: notifications with buttons (Windows10Toast)
// where the session's notification service lists the "actions" capability, otherwise a
// balloon on the tray icon (Windows7TrayBalloon), which answers "closed" at once where
// there is no tray, so the dialog takes over.
std::unique_ptr<IUIImpl> CreateNotificationBackend();

}  // namespace Velloran::Updater
