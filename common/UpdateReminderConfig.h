#pragma once
#include <cstdint>
#include <filesystem>

#include "common/DateTime.h"

namespace Velloran {

// Process-wide update-reminder state kept in "update_state.json" in the data folder.
class UpdateReminderConfig {
public:
    static inline int64_t VersionCode = 0;
    static DateTime RemindAfter() { return _remindAfter; }
    static DateTime LastChecked() { return _lastChecked; }
    static void SetRemindAfter(DateTime value) { _remindAfter = value; }
    static void SetLastChecked(DateTime value) { _lastChecked = value; }

    static bool Load();
    static void Save();

    static std::filesystem::path FilePath();
    // Tests only: forget the fixed path and the values.
    static void ResetForTesting();

private:
    static inline DateTime _remindAfter{};
    static inline DateTime _lastChecked{};
};

}  // namespace Velloran
