#pragma once
#include <optional>
#include <string>
#include <vector>

namespace Velloran::Updater {

// Asks the session bus's notification service (org.freedesktop.Notifications) what it can
// do, starting it when the bus can.
class NotificationServiceProbe {
public:
    // The service's capabilities; nullopt when no session bus or no service answers.
    static std::optional<std::vector<std::string>> Capabilities();
    // The service exists and draws action buttons.
    static bool OffersActions();
};

}  // namespace Velloran::Updater
