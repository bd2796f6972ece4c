/*
 * Carries one update check from the manifest to a started installer. CheckForUpdates drives it:
 * FetchAndChoose picks the newest entry and applies the stored reminder, CheckInstallerLink learns
 * the byte length, the prompts collect an answer, and DownloadInstaller fetches the installer with
 * its detached signature and lets IsReady judge both. The cancel flag is shared with the progress
 * dialog's callback and stays set once raised, so it is read again after a download and before the
 * installer starts. Installer and signature have fixed names in the exchange folder and are
 * removed before a new download writes them.
 */
#include "Update/UpdateManager.h"

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "App/FailureText.h"
#include "Http/LibCURLHelperNative.h"
#include "UI/UIManager.h"
#include "Update/InstallerLauncher.h"
#include "Update/InstallerSignature.h"
#include "Update/UpdateManifest.h"
#include "common/DateTime.h"
#include "common/Logger.h"
#include "common/UpdateReminderConfig.h"
#include "common/Utils.h"
#include "native/HttpClient.h"
#include "native/HttpStatusNames.h"
#include "native/PlatformVersion.h"

namespace fs = std::filesystem;

namespace Velloran::Updater {
namespace {

// Every attempt writes to this same name, so DownloadInstaller removes the old file first, and
// CheckForUpdates can rebuild the path through InstallerPath when it starts the installer.
constexpr const char* InstallerFileName = "VelloranInstaller.run";
// Appended to the local file name and also to the installer's URL, so the server has to offer the
// signature of /a.run as /a.run.p7s.
constexpr const char* SignatureSuffix = ".p7s";
constexpr const char* UpdateTitle = "Cập nhật Brennic Velloran";
constexpr auto CancelExitDelay = std::chrono::milliseconds(1000);

// Call this only from a catch block; elsewhere std::current_exception has no exception to give.
void LogCurrentFailure() {
    Logger::Log(FailureText(std::current_exception()));
}

// The error_code overload keeps a missing file from throwing, which matters because the progress
// dialog can ask before the transfer has created the file. An empty file and a failed query both
// give 0.
int64_t FileSizeOrZero(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

// The exchange folder, created private when missing; refused when it is not ours alone.
fs::path PrivateExchangeFolder() {
    // Creation comes first so that the check looks at an existing folder. DownloadInstaller calls
    // this ahead of its try block, so the exception leaves CheckForUpdates as well.
    Utils::EnsureTempDir();
    if (!Utils::IsTempDirTrusted()) {
        throw std::runtime_error("The exchange folder " + Utils::GetTempDir().string() +
                                 " is not a private folder of this user");
    }
    return Utils::GetTempDir();
}

// The scheme of a URL as written before its ":", lower-cased; empty when there is none.
std::string SchemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) {
        return {};
    }
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        // One character outside letters, digits, "+", "-" and "." voids the whole scheme, so a
        // colon further along in a path is not mistaken for its end: "/x:1" gives empty text.
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return {};
        }
        scheme += static_cast<char>(std::tolower(c));
    }
    // front() has a character to read, since a colon at index 0 was turned away above. A scheme
    // must begin with a letter, so "1a:x" gives empty text.
    return std::isalpha(static_cast<unsigned char>(scheme.front())) ? scheme : std::string();
}

// Only https keeps someone on the way from handing over an older, validly signed installer.
bool IsHttpsUrl(const std::string& url) {
    return SchemeOf(url) == "https" && url.compare(5, 3, "://") == 0;
}

// An absent argument leaves the stored value alone, so a check that finds nothing to offer moves
// only the last-checked time and a running cooldown survives it.
void SaveReminder(std::optional<int64_t> versionCode, std::optional<DateTime> remindAfter,
                  DateTime lastChecked) {
    if (versionCode) {
        UpdateReminderConfig::VersionCode = *versionCode;
    }
    if (remindAfter) {
        UpdateReminderConfig::SetRemindAfter(*remindAfter);
    }
    UpdateReminderConfig::SetLastChecked(lastChecked);
    UpdateReminderConfig::Save();
}

// The user cancelled the download: the process ends a second later, whatever the transfer
// does. The dialog may outlive the check, so this holds only shared state.
void CancelUpdate(std::atomic<bool>& cancelled, const std::function<void(int)>& exitProcess) {
    // Raised before the delay begins, so that CheckForUpdates sees the cancel even if the download
    // completes within that second.
    cancelled.store(true);
    Logger::Log("Cancel update");
    // The thread keeps its own copy of exitProcess, because the manager and the dialog may be gone
    // before the sleep ends.
    std::thread([exitProcess] {
        std::this_thread::sleep_for(CancelExitDelay);
        exitProcess(0);
    }).detach();
}

}  // namespace

// Handed from FetchAndChoose to CheckForUpdates; its content counts only when FetchAndChoose
// returned true.
struct UpdateManager::Choice {
    int64_t LatestCode = 0;
    ManifestEntryTexts Texts;
};

UpdateHooks UpdateHooks::Default() {
    UpdateHooks hooks;
    hooks.ExitProcess = [](int code) {
        // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered
        // output is written first. Skipping those handlers matters because the call comes from a
        // detached thread while others may still be using static objects.
        std::fflush(nullptr);
        std::_Exit(code);
    };
    hooks.StartInstaller = [](const fs::path& installer) { Updater::StartInstaller(installer); };
    return hooks;
}

UpdateManager::UpdateManager(UpdaterSettings settings, UpdateHooks hooks)
    : _settings(std::move(settings)), _hooks(std::move(hooks)) {}

const HttpClient& UpdateManager::SharedHttpClient() {
    // Built on the first call, and C++ lets only one thread run the initialiser of a local static.
    // The time-out set here applies to the manifest, the HEAD probe and both downloads alike.
    static const HttpClient client = [] {
        HttpClient made;
        made.SetTimeout(std::chrono::minutes(10));
        made.SetDefaultHeader("User-Agent", "Velloran-Updater/" + Utils::GetAppVersionFull());
        return made;
    }();
    return client;
}

fs::path UpdateManager::InstallerPath() {
    return Utils::GetTempDir() / InstallerFileName;
}

fs::path UpdateManager::SignaturePath() {
    return Utils::GetTempDir() / (std::string(InstallerFileName) + SignatureSuffix);
}

// Each ordinary dead end is logged and gives false. Exceptions from the request or from reading
// the manifest are not handled here but in CheckForUpdates.
bool UpdateManager::FetchAndChoose(Choice& choice) {
    const std::string manifestUrl = _settings.ManifestUrl();
    std::string text;
    if (PlatformVersion::UsesHttpClient()) {
        const HttpResponse response = SharedHttpClient().Get(manifestUrl);
        if (!response.IsSuccessStatusCode()) {
            Logger::Log("GET " + manifestUrl + " failed with status " +
                        HttpStatusName(response.StatusCode));
            return false;
        }
        text = response.BodyText();
    } else {
        int32_t code = 0;
        text = LibCURLHelperNative::Get(manifestUrl, {}, code);
        // code starts at 0, which lies outside the accepted range, so a request that sets no
        // status is refused too.
        if (code < 200 || code > 299) {
            Logger::Log("cURL GET " + manifestUrl + " returned HTTP code " + std::to_string(code));
            return false;
        }
    }

    if (text.empty()) {
        Logger::Log("Version information is empty.");
        return false;
    }
    // nullopt covers only the literal null; invalid JSON or a root that is no array throws
    // instead.
    std::optional<UpdateManifest> manifest = UpdateManifest::Parse(text);
    if (!manifest) {
        Logger::Log("Failed to parse version information.");
        return false;
    }
    const std::optional<size_t> latest = manifest->ChooseLatest();
    if (!latest) {
        Logger::Log("Failed to find latest version.");
        return false;
    }

    const int64_t latestCode = manifest->VersionCodeAt(*latest);
    const int64_t current = Utils::GetVersionCode();
    Logger::Log("Current version code: " + std::to_string(current));
    Logger::Log("Latest version code: " + std::to_string(latestCode));
    const DateTime now = DateTime::UtcNow();
    // An equal code is not new: with 120 installed, 119 and 120 end here and 121 goes on.
    if (latestCode <= current) {
        Logger::Log("No new version available.");
        SaveReminder(std::nullopt, std::nullopt, now);
        return false;
    }
    // The cooldown belongs to one version code. If 121 was postponed, 121 stays quiet until the
    // stored time, but 122 is offered at once. When now equals the stored time the prompt returns.
    if (UpdateReminderConfig::VersionCode == latestCode &&
        now < UpdateReminderConfig::RemindAfter()) {
        Logger::Log("Reminder cooldown");
        SaveReminder(std::nullopt, std::nullopt, now);
        return false;
    }
    choice.LatestCode = latestCode;
    choice.Texts = manifest->TextsAt(*latest);
    return true;
}

CheckOutcome UpdateManager::CheckForUpdates() {
    Choice choice;
    // Only this first stage is guarded; an exception from the prompts or from StartInstaller
    // reaches the caller.
    try {
        if (!FetchAndChoose(choice)) {
            return CheckOutcome::Finished;
        }
    } catch (...) {
        LogCurrentFailure();
        return CheckOutcome::Finished;
    }

    const ManifestEntryTexts& texts = choice.Texts;
    // TextsAt turns a missing key or null into empty text, so an incomplete entry is caught here,
    // before the user sees a prompt.
    if (texts.VersionName.empty() || texts.Changelog.empty() || texts.InstallerUrl.empty()) {
        Logger::Log("String information in version info is incomplete.");
        return CheckOutcome::Finished;
    }
    // Probing before the question means that a dead link ends the check without a prompt. The
    // length is not asked for again when the loop below repeats.
    const auto [linkOk, expectedLength] = CheckInstallerLink(texts.InstallerUrl);
    if (!linkOk) {
        return CheckOutcome::Finished;
    }

    // A round begins with the full question, so choosing to try again leads back to the update
    // prompt and not straight into a download.
    for (;;) {
        const std::string answer = ShowUpdateAvailable(texts.VersionName, texts.Changelog);
        const DateTime now = DateTime::UtcNow();
        // The version code is stored together with the time, since the cooldown test needs both.
        // Postponed on the 1st, this version is offered again from the 4th; a closed prompt,
        // handled next, waits only until the 2nd.
        if (answer == "update_later" || answer == UIAnswers::ToastDismissed) {
            SaveReminder(choice.LatestCode, now.AddDays(3), now);
            return CheckOutcome::Finished;
        }
        if (answer == UIAnswers::Closed) {
            SaveReminder(choice.LatestCode, now.AddDays(1), now);
            return CheckOutcome::Finished;
        }
        // An answer not known here ends the check without saving anything, so no cooldown starts.
        if (answer != "update_now" && answer != UIAnswers::BodyClicked) {
            return CheckOutcome::Finished;
        }

        const bool ready = DownloadInstaller(texts.VersionName, texts.InstallerUrl, expectedLength);
        // Tested before ready, because a cancel can arrive while IsReady is still verifying, after
        // DownloadInstaller last read the flag. The installer would otherwise start although the
        // user had cancelled.
        if (WasCancelled()) {
            // The process is on its way out; a download that finished meanwhile is not run.
            Logger::Log("Update cancelled; the installer is not started.");
            return CheckOutcome::Finished;
        }
        if (ready) {
            SaveReminder(std::nullopt, std::nullopt, DateTime::UtcNow());
            _hooks.StartInstaller(InstallerPath());
            return CheckOutcome::InstallerStarted;
        }
        Logger::Log("Failed to download installer.");
        // Only the last-checked time is put back to its minimum; version code and cooldown keep
        // their values.
        SaveReminder(std::nullopt, std::nullopt, DateTime::MinValue());
        const std::string retry = ShowTryAgain();
        if (retry != "try_again" && retry != UIAnswers::BodyClicked) {
            return CheckOutcome::Finished;
        }
        Logger::Log("User chose to try again.");
    }
}

// A link can be good although its length is unknown; the pair is then {true, -1}. Exceptions
// become {false, -1}, so callers need no try block.
std::pair<bool, int64_t> UpdateManager::CheckInstallerLink(const std::string& installerUrl) {
    int64_t length = -1;
    Logger::Log("Checking installer URL: " + installerUrl);
    try {
        if (PlatformVersion::UsesHttpClient()) {
            const HttpResponse response = SharedHttpClient().Head(installerUrl);
            response.EnsureSuccessStatusCode();
            if (const auto announced = response.ContentLength()) {
                length = *announced;
            }
            return {true, length};
        }
        int32_t code = 0;
        int64_t announced = -1;
        const int32_t result = LibCURLHelperNative::Head(installerUrl, {}, code, announced);
        // Both values count: a status of 200 can arrive and the transfer still end with a cURL
        // error.
        if (code == 200 && result == 0) {
            return {true, announced};
        }
        Logger::Log("LibCURLHelperNative.Head failed with result " + std::to_string(result) +
                    " and HTTP code " + std::to_string(code));
        return {false, -1};
    } catch (...) {
        LogCurrentFailure();
        return {false, -1};
    }
}

bool UpdateManager::DownloadInstaller(const std::string& versionName,
                                      const std::string& installerUrl, int64_t expectedLength) {
    Logger::Log("Downloading installer from " + installerUrl);
    // This one test covers the signature as well, since its URL is the same one with a suffix.
    if (!IsHttpsUrl(installerUrl)) {
        const std::string scheme = SchemeOf(installerUrl);
        Logger::Log(
            "The installer and its signature are fetched only over https; the URL's "
            "scheme is \"" +
            scheme + "\".");
        return false;
    }
    PrivateExchangeFolder();
    const fs::path installer = InstallerPath();
    const fs::path signature = SignaturePath();
    // A leftover file would make the dialog's size callback start above 0 and could be taken for
    // this attempt's result. fs::remove accepts a missing file, but a failed deletion throws out
    // of this method.
    fs::remove(installer);
    fs::remove(signature);

    // A fresh flag per download; the dialog of an earlier attempt keeps reading its own.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The callbacks capture shared pointers and copies, not this, so they stay valid if the dialog
    // outlives the manager.
    auto cancelled = _cancelled;
    UIManager::ShowUpdateProgressDialog(
        versionName, expectedLength,
        [finished, cancelled, exitProcess = _hooks.ExitProcess](const std::string& answer) {
            if (answer == UIAnswers::Cancelled) {
                finished->store(true);
                CancelUpdate(*cancelled, exitProcess);
            }
        },
        [finished] { return finished->load(); }, [installer] { return FileSizeOrZero(installer); });

    try {
        if (!Download(installerUrl, installer, signature)) {
            finished->store(true);
            return false;
        }
    } catch (...) {
        LogCurrentFailure();
        finished->store(true);
        return false;
    }
    // Every way out from here on sets finished; without it the dialog's callback would go on
    // reporting a running download. Verification follows only if nobody has cancelled.
    finished->store(true);
    return !cancelled->load() && IsReady(installer, signature, expectedLength);
}

bool UpdateManager::Download(const std::string& installerUrl, const fs::path& installer,
                             const fs::path& signature) {
    const std::string signatureUrl = installerUrl + SignatureSuffix;
    if (PlatformVersion::UsesHttpClient()) {
        // No result is checked on this path: a failure counts only if it throws, and
        // DownloadInstaller turns that into false.
        SharedHttpClient().DownloadToFile(installerUrl, installer);
        SharedHttpClient().DownloadToFile(signatureUrl, signature);
        return true;
    }
    for (const auto& [url, path] :
         {std::pair{installerUrl, installer}, {signatureUrl, signature}}) {
        int32_t code = 0;
        const int32_t result = LibCURLHelperNative::DownloadFile(url, path.string(), {}, code);
        // The loop stops at the first failure, so the signature is not requested when the
        // installer did not arrive.
        if (code != 200 || result != 0) {
            Logger::Log("LibCURLHelperNative.DownloadFile failed with result " +
                        std::to_string(result) + " and HTTP code " + std::to_string(code));
            return false;
        }
    }
    return true;
}

// The cheap tests come first, and the signature is examined only for a file of the right length.
// An announced length of -1 equals no file size, so without a known length the download is
// refused.
bool UpdateManager::IsReady(const fs::path& installer, const fs::path& signature,
                            int64_t expectedLength) const {
    std::error_code error;
    if (!fs::is_regular_file(installer, error)) {
        Logger::Log("The installer file is missing.");
        return false;
    }
    const int64_t size = FileSizeOrZero(installer);
    if (size != expectedLength) {
        Logger::Log("The installer has " + std::to_string(size) + " bytes, not the announced " +
                    std::to_string(expectedLength) + ".");
        return false;
    }
    const SignatureVerdict verdict =
        VerifyInstallerSignature(installer, signature, _settings.ExpectedPublisher);
    if (!verdict.Valid) {
        Logger::Log("The installer's signature is not accepted: " + verdict.Reason);
        return false;
    }
    return true;
}

std::string UpdateManager::ShowUpdateAvailable(const std::string& versionName,
                                               const std::string& changelog) {
    // Buttons answer a question; a balloon without them is clicked.
    const bool buttons = UIManager::ShowsButtons();
    UIOptions options;
    options.Title = UpdateTitle;
    // MessageText holds the whole message in one text, while the two Dialog fields split it into
    // headline and question; the changelog therefore has to be added to both variants.
    options.MessageText =
        "Đã có phiên bản mới (" + versionName + "). " +
        (buttons ? "Bạn có muốn cập nhật ngay bây giờ?" : "Nhấn vào thông báo này để tải về.");
    options.DialogInstruction = "Đã có phiên bản mới (" + versionName + ").";
    options.DialogContent = "Bạn có muốn cập nhật ngay bây giờ?";
    if (!changelog.empty()) {
        const std::string notes = "\nNhật ký thay đổi:\n" + changelog;
        options.MessageText += notes;
        options.DialogContent += notes;
    }
    // The second value of each button is the answer CheckForUpdates compares. Renamed only here,
    // it would match no branch there and end the check silently.
    options.Buttons = {{"Cập nhật ngay", "update_now", 2}, {"Để sau", "update_later", 4}};
    return UIManager::Show(options);
}

std::string UpdateManager::ShowTryAgain() {
    const bool buttons = UIManager::ShowsButtons();
    UIOptions options;
    options.Title = UpdateTitle;
    options.MessageText = buttons ? "Không thể tải về phiên bản mới. Vui lòng thử lại."
                                  : "Không thể tải về phiên bản mới. Nhấn vào thông báo này để "
                                    "thử lại.";
    options.DialogInstruction = "Không thể tải về phiên bản mới.";
    options.DialogContent = "Vui lòng thử lại.";
    // "close" has no branch of its own in CheckForUpdates; like a dismissed prompt it ends the
    // check because it is not a wish to retry.
    options.Buttons = {{"Thử lại", "try_again", 16}, {"Đóng", "close", 32}};
    return UIManager::Show(options);
}

}  // namespace Velloran::Updater
