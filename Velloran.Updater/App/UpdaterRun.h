#pragma once
#include <optional>

#include "App/UpdaterSettings.h"
#include "Update/UpdateManager.h"

namespace Velloran::Updater {

struct RunResult {
    int ExitCode = 0;
    // The installer was started: end the process now, without clean-up.
    bool EndAtOnce = false;
};

// One run of the updater after its logger is named: BeginRun, then RunCheck.
RunResult RunUpdater(const UpdaterSettings& settings, const UpdateHooks& hooks);

// The start of a run that needs no display: a fresh log, then the exit code 0 of a
// development build; nullopt when the run goes on.
std::optional<int> BeginRun();

// The rest of the run: reminder state, back-ends, the check, clean-up. Call on the GUI
// thread of a QApplication: it runs the Qt event loop while the check runs on a worker
// thread, so the check can block on the user while windows stay responsive.
RunResult RunCheck(const UpdaterSettings& settings, const UpdateHooks& hooks);

// Logs a failure that escaped the check, cleans up the back-ends; the exit code is 1.
int HandleUnhandledFailure(const std::exception_ptr& failure);

// Qt's own high-DPI support is always on; kept as the start-up step it stands for.
void EnableDPIAwareness();

}  // namespace Velloran::Updater
