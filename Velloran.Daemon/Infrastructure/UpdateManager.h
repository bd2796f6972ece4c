#pragma once
#include <filesystem>
#include <string_view>

#include "common/DateTime.h"

namespace Velloran::Daemon {

// Starts the updater at service start when the reminder state says a check is due.
class UpdateManager {
public:
    static constexpr std::string_view ExecutableName = "Velloran.Updater";

    // Never throws: failures are logged and the service starts as usual.
    static void CheckAndLaunchUpdater();
    // The same with the program folder and the clock given (for tests).
    static void CheckAndLaunchUpdater(const std::filesystem::path& programFolder, DateTime nowUtc);
};

}  // namespace Velloran::Daemon
