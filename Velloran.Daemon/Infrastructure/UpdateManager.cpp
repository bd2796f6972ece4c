/*
 * Starts the updater as a separate process once two time gates read from the reminder
 * configuration are passed. Nothing here records the launch, so a later call starts it again while
 * both gates still pass.
 */
#include "Infrastructure/UpdateManager.h"

#include <stdexcept>

#include "Infrastructure/AppLogger.h"
#include "common/Process.h"
#include "common/UpdateReminderConfig.h"
#include "common/Utils.h"

namespace Velloran::Daemon {

void UpdateManager::CheckAndLaunchUpdater() {
    try {
        // These arguments are evaluated before the callee's own try begins, so a failure in them
        // needs this outer catch.
        CheckAndLaunchUpdater(Utils::GetCurrentDir(), DateTime::UtcNow());
    } catch (...) {
        AppLogger::Exception(std::current_exception());
    }
}

void UpdateManager::CheckAndLaunchUpdater(const std::filesystem::path& programFolder,
                                          DateTime nowUtc) {
    try {
        if (nowUtc < UpdateReminderConfig::RemindAfter())
            return;
        const DateTime lastChecked = UpdateReminderConfig::LastChecked();
        // Subtracting on the constant side keeps the test itself from overflowing.
        if (lastChecked.Ticks > DateTime::MaxTicks - DateTime::TicksPerDay)
            throw std::out_of_range("The last check time plus one day is not a valid time.");
        // A check at 09:00 yesterday blocks until 09:00 today, when this comparison turns false.
        if (nowUtc < lastChecked.AddDays(1))
            return;
        const std::filesystem::path updater = programFolder / ExecutableName;
        std::error_code ec;
        // With ec, a failed lookup counts as not found instead of throwing.
        if (!std::filesystem::is_regular_file(updater, ec)) {
            AppLogger::Warn("Updater executable not found: " + updater.string());
            return;
        }
        // Its own session with no standard streams: it outlives the service and can
        // never write into the browser's pipe.
        ProcessStartInfo info;
        info.Argv = {updater.string()};
        Process::StartDetached(std::move(info));
        AppLogger::Info("Launched updater process: " + updater.string());
    } catch (...) {
        AppLogger::Exception(std::current_exception());
    }
}

}  // namespace Velloran::Daemon
