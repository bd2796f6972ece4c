/*
 * Runs one update check from start to exit code. The check works on its own thread while the
 * calling thread serves the Qt event loop, so windows stay responsive. Failures on either side end
 * in HandleUnhandledFailure, which logs them, cleans up the UI and gives exit code 1.
 */
#include "App/UpdaterRun.h"

#include <QEventLoop>
#include <QMetaObject>
#include <atomic>
#include <exception>
#include <thread>

#include "App/FailureText.h"
#include "UI/UIManager.h"
#include "common/Logger.h"
#include "common/UpdateReminderConfig.h"
#include "common/Utils.h"

namespace Velloran::Updater {

void EnableDPIAwareness() {}

int HandleUnhandledFailure(const std::exception_ptr& failure) {
    try {
        Logger::Log(FailureText(failure));
    } catch (...) {
        // the log is the only place it could go
    }
    try {
        UIManager::Cleanup();
    } catch (...) {
    }
    return 1;
}

std::optional<int> BeginRun() {
    Logger::ClearLog();
    // Both values must match for the run to end here with code 0; nullopt tells the caller to go
    // on.
    if (Utils::GetVersionCode() == -1 && Utils::GetAppVersion() == "v0.0.0-dev") {
        return 0;
    }
    return std::nullopt;
}

RunResult RunUpdater(const UpdaterSettings& settings, const UpdateHooks& hooks) {
    if (const std::optional<int> code = BeginRun()) {
        return {*code, false};
    }
    return RunCheck(settings, hooks);
}

RunResult RunCheck(const UpdaterSettings& settings, const UpdateHooks& hooks) {
    try {
        UpdateReminderConfig::Load();
        UIManager::Initialize();
    } catch (...) {
        return {HandleUnhandledFailure(std::current_exception()), false};
    }

    CheckOutcome outcome = CheckOutcome::Finished;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            UpdateManager manager(settings, hooks);
            outcome = manager.CheckForUpdates();
        } catch (...) {
            failure = std::current_exception();
        }
        // Set before quit is posted, so the loop that quit wakes sees it and is not entered again.
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The worker may still need the GUI thread; keep serving it even if someone quits.
    while (!done.load()) {
        loop.exec();
    }
    // After the join, outcome and failure can be read without a lock.
    worker.join();

    if (failure) {
        return {HandleUnhandledFailure(failure), false};
    }
    // Returns without UIManager::Cleanup, unlike the ordinary finish below.
    if (outcome == CheckOutcome::InstallerStarted) {
        return {0, true};
    }
    try {
        UIManager::Cleanup();
    } catch (...) {
        return {HandleUnhandledFailure(std::current_exception()), false};
    }
    return {0, false};
}

}  // namespace Velloran::Updater
