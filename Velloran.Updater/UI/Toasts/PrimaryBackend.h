#pragma once
#include <memory>

#include "UI/IUIImpl.h"

namespace Velloran::Updater {

// The notification back-end tried before the dialog, chosen by the platform (desktop
// notifications on modern systems, a tray balloon on older ones). Null when none is
// available: requests then go straight to the dialog back-end.
std::unique_ptr<IUIImpl> CreatePrimaryBackend();

}  // namespace Velloran::Updater
