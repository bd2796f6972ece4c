#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "App/UpdaterSettings.h"

namespace Velloran {
class HttpClient;
}

namespace Velloran::Updater {

// Process-level effects of the check, replaceable in tests.
struct UpdateHooks {
    // Ends the process at once with the code (used after a cancelled download).
    std::function<void(int)> ExitProcess;
    // Starts the verified installer.
    std::function<void(const std::filesystem::path&)> StartInstaller;

    static UpdateHooks Default();
};

enum class CheckOutcome {
    Finished,          // the check ended; clean up and exit 0
    InstallerStarted,  // exit 0 at once, without clean-up
};

// One update check: fetch the manifest, choose, compare, honour the reminder cooldown, ask,
// probe the installer link, download and verify the installer and start it.
class UpdateManager {
public:
    UpdateManager(UpdaterSettings settings, UpdateHooks hooks);

    // Failures of the prompts, the installer start or the preparation of the download
    // propagate (unhandled); everything else ends the check with a log line.
    CheckOutcome CheckForUpdates();

    // (ok, content length or -1).
    std::pair<bool, int64_t> CheckInstallerLink(const std::string& installerUrl);
    // True when the installer arrived whole and carries a valid signature of the publisher.
    bool DownloadInstaller(const std::string& versionName, const std::string& installerUrl,
                           int64_t expectedLength);

    static std::string ShowUpdateAvailable(const std::string& versionName,
                                           const std::string& changelog);
    static std::string ShowTryAgain();

    // The exchange-folder paths of the downloaded installer and its signature.
    static std::filesystem::path InstallerPath();
    static std::filesystem::path SignaturePath();

    // The client of the modern path, made once with the updater's User-Agent and time-out.
    static const HttpClient& SharedHttpClient();

    bool WasCancelled() const { return _cancelled->load(); }

private:
    struct Choice;
    bool FetchAndChoose(Choice& choice);
    bool Download(const std::string& installerUrl, const std::filesystem::path& installer,
                  const std::filesystem::path& signature);
    bool IsReady(const std::filesystem::path& installer, const std::filesystem::path& signature,
                 int64_t expectedLength) const;

    UpdaterSettings _settings;
    UpdateHooks _hooks;
    std::shared_ptr<std::atomic<bool>> _cancelled = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace Velloran::Updater
