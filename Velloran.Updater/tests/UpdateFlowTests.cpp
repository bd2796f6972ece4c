// The update check end to end: a real HTTPS server on loopback, a scripted user, the real
// progress dialog, real signatures and a real installer process.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "App/UpdaterRun.h"
#include "UI/UIManager.h"
#include "Update/UpdateManager.h"
#include "common/DateTime.h"
#include "common/Logger.h"
#include "common/UpdateReminderConfig.h"
#include "common/Utils.h"
#include "native/PlatformVersion.h"
#include "native/tests/support/TlsTestServer.h"
#include "support/GuiTestHelpers.h"
#include "support/ScriptedBackend.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;
using namespace Velloran;
using namespace Velloran::Updater;
using namespace Velloran::Updater::Testing;
using namespace std::chrono_literals;
using Velloran::Testing::ReadFile;
using Velloran::Testing::RouteResponse;
using Velloran::Testing::TempDir;
using Velloran::Testing::TlsTestServer;
using Velloran::Testing::WriteFile;
using Step = ScriptedBackend::Step;

namespace {

// The publisher each run is told to expect. `_good` and `_stranger` sign under this name and
// `_other` does not, so a case can break the name and the chain of trust independently.
constexpr const char* Publisher = "Brennic Test Publisher";
constexpr const char* ManifestPath = "/mirelta/versions.json";

// Version codes in the cases are built relative to the running build, so `Current()` is never
// newer and `Current() + 1` is newer whatever the build's own number is.
int64_t Current() {
    return Utils::GetVersionCode();
}

// One manifest entry. The installer under test goes into `linux64`; the `win64` host uses the
// reserved `.invalid` domain, so picking the wrong platform's link cannot succeed. A code of 1207
// gives the name "9.9.1207", which the prompt tests rebuild to compare texts.
nlohmann::json Entry(int64_t code, const std::string& installerPath,
                     const std::string& changelog = "Sửa lỗi ký số") {
    return {{"versionCode", code},
            {"versionName", "9.9." + std::to_string(code)},
            {"changelog", changelog},
            {"downloadUrls",
             {{"win64", "https://example.invalid/setup.exe"}, {"linux64", installerPath}}}};
}

// Compares in ticks and accepts a gap in either direction. The two minutes cover the time between
// the run's reading of the clock and the test's, and stay far below the one-day and three-day
// reminders, which are 86400 s or more apart from each other and from now.
bool Near(DateTime value, DateTime expected, int64_t seconds = 120) {
    return std::llabs(value.Ticks - expected.Ticks) <= seconds * DateTime::TicksPerSecond;
}

// Fixture for whole update checks. A test scripts the user with `Script`, publishes a manifest and
// usually an installer, calls `Run`, then looks at four traces: the log, the saved reminder file,
// the requests the server saw and the marker file the installer writes. Server and keys are shared
// by a suite, everything else is fresh for each test.
class UpdateFlow : public ::testing::Test {
protected:
    // Starting a TLS server and making keys is slow, so it happens once per suite. The
    // parameterized fixtures derived from this class are suites of their own and run it again,
    // each pairing it with its own teardown.
    static void SetUpTestSuite() {
        Logger::SetFileName("updater.log");
        _server = new TlsTestServer();
        _pki = new TestPki();
        _good = _pki->MakeSigner("good", Publisher);
        _other = _pki->MakeSigner("other", "Mallory Software");
        // Carries the expected publisher name, so a refusal of this signer can come only from its
        // chain and not from the name.
        _stranger = _pki->MakeSigner("stranger", Publisher, true, false);
        _bundle = _pki->Dir() / "bundle.pem";
        // A run works with a single trust file, yet has two chains to check: the server's
        // certificate and the installer's signature. Both roots therefore go into one bundle;
        // without the first the manifest could not be fetched, without the second even `_good`
        // would be refused.
        WriteFile(_bundle, ReadFile(_server->CaFile()) + ReadFile(_pki->TrustedRoot()));
    }
    static void TearDownTestSuite() {
        delete _server;
        delete _pki;
    }

    void SetUp() override {
        // The `error_code` overloads do not throw file system errors, so a leftover that cannot be
        // removed does not abort the setup.
        std::error_code ignored;
        // The file and the values in memory must both go. A reminder left by an earlier test would
        // put the next one into cooldown and its prompt would never appear.
        fs::remove(UpdateReminderConfig::FilePath(), ignored);
        UpdateReminderConfig::ResetForTesting();
        // The download folder is emptied too, so an installer found there afterwards was put there
        // by this test.
        fs::remove_all(Utils::GetTempDir(), ignored);
        _hooks = UpdateHooks::Default();
        // Replaces ending the process with recording it, since a real exit would take the test
        // program down. The lambda holds `this`, so a test that provokes the exit has to wait for
        // it before the fixture is destroyed.
        _hooks.ExitProcess = [this](int code) {
            // The time is stored before the code on purpose: waiting tests watch the atomic
            // `_exitCode`, and once they see it change the plain `_exitAt` is guaranteed to be
            // readable.
            _exitAt = std::chrono::steady_clock::now();
            _exitCode = code;
        };
    }

    void TearDown() override {
        // The threads that refresh the progress dialog reach it through the GUI thread, so events
        // must be pumped while waiting for them. They have to be gone before the back-ends are
        // reset and the next test begins.
        EXPECT_TRUE(PumpUntil([] { return UIManager::ActiveProgressThreads() == 0; }, 10s));
        UIManager::ResetBackends();
    }

    // The user: answers for the notifications, in order. The dialog fallback must not be
    // reached unless a test says so.
    void Script(std::vector<Step> steps, bool showsButtons = true) {
        auto primary = std::make_unique<ScriptedBackend>(std::move(steps), showsButtons);
        // The raw pointer is taken before the move, because ownership passes to `UIManager`. It
        // serves for inspection only and is replaced by the next `Script` call; a test with
        // several runs sees the requests made since the latest one.
        _user = primary.get();
        UIManager::SetBackends(std::move(primary), std::make_unique<ScriptedBackend>());
    }

    // Sets the route again on the shared server, so the latest call decides what the next run
    // receives.
    void SetManifest(const std::string& body, int status = 200) {
        _server->SetRoute(ManifestPath, RouteResponse{status, body});
    }
    // `dump()` yields a `std::string`, which matches the other overload exactly, so this forwards
    // to it with status 200 and does not call itself.
    void SetManifest(const nlohmann::json& entries) { SetManifest(entries.dump()); }

    // Serves an installer that records its start, and its signature by `signer`.
    std::string PublishInstaller(const std::string& path, const TestPki::Signer& signer,
                                 int delayMs = 0, bool tamper = false) {
        const fs::path content = _files / "installer.run";
        // The only effect of the script is the marker file. It lies in the test's own temporary
        // folder, so a marker means that this test's installer really ran.
        const std::string script = "#!/bin/sh\necho started > '" + _marker.string() + "'\n";
        WriteFile(content, script);
        // The signature is made over the unchanged script. With `tamper` only the served bytes
        // differ, which gives a genuine signature that does not fit its content.
        _pki->Sign(signer, content, _files / "installer.run.p7s");
        RouteResponse installer{200, tamper ? script + "# changed\n" : script};
        // The delay applies to each request for the installer itself, so to the HEAD probe as well
        // as to the download; the signature is served without it.
        installer.DelayMs = delayMs;
        _server->SetRoute(path, installer);
        _server->SetRoute(path + ".p7s",
                          RouteResponse{200, ReadFile(_files / "installer.run.p7s")});
        return _server->Url(path);
    }

    // Runs the complete updater on the calling thread. The extra trust lasts until the function
    // returns, so it covers the whole check but does not leak into the next test.
    RunResult Run() {
        auto trust = Velloran::Testing::ScopedTrust(_bundle);
        UpdaterSettings settings{"127.0.0.1:" + std::to_string(_server->Port()), Publisher};
        return RunUpdater(settings, _hooks);
    }

    std::string Log() { return ReadFile(Logger::FilePath()); }
    bool Saved() { return fs::exists(UpdateReminderConfig::FilePath()); }
    // Clears the values in memory first, so that what the test then compares was read back from
    // the file and is not left over from the run. A missing or unreadable file fails the test
    // here.
    void LoadSaved() {
        UpdateReminderConfig::ResetForTesting();
        ASSERT_TRUE(UpdateReminderConfig::Load());
    }
    // The installer is a separate process, so its marker may appear some time after the run
    // returned. Tests that expect no start pass a short wait, because they sit through all of it
    // whenever they succeed.
    bool InstallerRan(std::chrono::milliseconds wait = 5s) {
        return PumpUntil([&] { return fs::exists(_marker); }, wait);
    }
    // Counts each request for exactly this path, whatever its method: a probe and a download make
    // 2, while the request for the `.p7s` file has a different path and is left out.
    size_t RequestsTo(const std::string& path) {
        size_t count = 0;
        for (const auto& request : _server->Requests()) {
            count += request.Path == path ? 1 : 0;
        }
        return count;
    }

    static TlsTestServer* _server;
    static TestPki* _pki;
    static TestPki::Signer _good, _other, _stranger;
    static fs::path _bundle;

    TempDir _files{"flow"};
    // Initialized from `_files`, so it has to stay declared after it.
    fs::path _marker = _files / "installer-ran";
    ScriptedBackend* _user = nullptr;
    UpdateHooks _hooks;
    // -1 means that the exit hook has not been called; the expected exit code 0 could not serve as
    // that mark. Atomic because the hook may run on another thread than the waiting test.
    std::atomic<int> _exitCode{-1};
    std::chrono::steady_clock::time_point _exitAt;
};

TlsTestServer* UpdateFlow::_server = nullptr;
TestPki* UpdateFlow::_pki = nullptr;
TestPki::Signer UpdateFlow::_good, UpdateFlow::_other, UpdateFlow::_stranger;
fs::path UpdateFlow::_bundle;

// Checks that end before the user is asked.
struct EarlyEndCase {
    const char* Name;
    // A function and not a string, so that bodies using `Current()` are built when the test runs
    // and not while the cases are being registered.
    std::function<std::string()> Body;
    int Status;
    std::string LogLine;
};

// Every case must end quietly: exit code 0, no prompt, no reminder file, and a log line that tells
// the reasons apart.
class UpdateFlowEarlyEnd : public UpdateFlow, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(UpdateFlowEarlyEnd, LogsWhyAndSavesNothing) {
    const EarlyEndCase& c = GetParam();
    // No answers are scripted, as none should be needed; the empty request list below proves that
    // the user was not asked.
    Script({});
    SetManifest(c.Body(), c.Status);
    const RunResult result = Run();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_FALSE(result.EndAtOnce);
    EXPECT_NE(Log().find(c.LogLine), std::string::npos) << Log();
    EXPECT_TRUE(_user->RequestsCopy().empty());
    // With nothing saved, a broken manifest neither counts as a completed check nor postpones a
    // later one.
    EXPECT_FALSE(Saved());
    // A run that ends in the ordinary way cleans up its back-end exactly once. Compare the run
    // that ends at once after starting the installer, where the count stays 0.
    EXPECT_EQ(_user->CleanedUp, 1);
}

// The cases separate failures that look alike: `null` is reported as unparsable, `{}` as the wrong
// format and `[]` as a valid list without a version. The 404 case serves a valid body, so its
// outcome rests on the status alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFlowEarlyEnd,
    ::testing::Values(
        EarlyEndCase{"empty_array", [] { return "[]"; }, 200, "Failed to find latest version."},
        EarlyEndCase{"null", [] { return "null"; }, 200, "Failed to parse version information."},
        EarlyEndCase{"object", [] { return "{}"; }, 200, "ManifestFormatError"},
        EarlyEndCase{"not_json", [] { return "<html>"; }, 200, "parse_error"},
        EarlyEndCase{"empty_body", [] { return ""; }, 200, "Version information is empty."},
        EarlyEndCase{"status_404", [] { return "[]"; }, 404,
                     "/mirelta/versions.json failed with status NotFound"},
        EarlyEndCase{"codes_zero_negative_missing",
                     [] {
                         // Entries whose code is zero, negative or absent do not count as
                         // versions, so a list made up of them ends with the same message as an
                         // empty one.
                         return nlohmann::json::array(
                                    {{{"versionCode", 0}}, {{"versionCode", -3}}, {{"a", 1}}})
                             .dump();
                     },
                     200, "Failed to find latest version."},
        EarlyEndCase{"string_code",
                     [] { return "[{\"versionCode\":\"" + std::to_string(Current() + 1) + "\"}]"; },
                     200, "ManifestFormatError"},
        EarlyEndCase{"incomplete_newest",
                     [] {
                         // The newest entry lacks its changelog while the one below it is
                         // complete. The check stops at the newest and does not fall back:
                         // `Current() + 1` is not offered.
                         return nlohmann::json::array({Entry(Current() + 1, "https://x/a.run"),
                                                       Entry(Current() + 2, "https://x/b.run", "")})
                             .dump();
                     },
                     200, "String information in version info is incomplete."}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UpdateFlow, UnreachableServerLogsTheFailure) {
    Script({});
    auto trust = Velloran::Testing::ScopedTrust(_bundle);
    // Calls `RunUpdater` directly because `Run` fills in the address of the live server. The
    // failed connection is logged and still gives exit code 0.
    const RunResult result = RunUpdater({"127.0.0.1:1", Publisher}, _hooks);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_NE(Log().find("HttpRequestException"), std::string::npos) << Log();
    EXPECT_FALSE(Saved());
}

TEST_F(UpdateFlow, OlderSystemsUseTheNativeHelperWithoutUserAgent) {
    PlatformVersion::ScopedOverride older(6);
    Script({});
    // The 404 ends the check at the manifest, so the last request the server saw is the one whose
    // headers are examined below.
    SetManifest("[]", 404);
    EXPECT_EQ(Run().ExitCode, 0);
    EXPECT_NE(Log().find("cURL GET " + _server->Url(ManifestPath) + " returned HTTP code 404"),
              std::string::npos)
        << Log();
    const auto requests = _server->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(requests.back().Header("User-Agent").has_value());
}

TEST_F(UpdateFlow, NoNewVersionSetsLastChecked) {
    Script({});
    // The same code as the running build is not newer, so the entry's link is not probed and may
    // point to a host that does not exist.
    SetManifest(nlohmann::json::array({Entry(Current(), "https://x/a.run")}));
    EXPECT_EQ(Run().ExitCode, 0);
    const std::string log = Log();
    EXPECT_NE(log.find("Current version code: " + std::to_string(Current())), std::string::npos);
    EXPECT_NE(log.find("Latest version code: " + std::to_string(Current())), std::string::npos);
    EXPECT_NE(log.find("No new version available."), std::string::npos);
    // This outcome does save: the check was completed, so its time is recorded, while
    // `RemindAfter` keeps its minimum value because nothing was postponed.
    LoadSaved();
    EXPECT_TRUE(Near(UpdateReminderConfig::LastChecked(), DateTime::UtcNow()));
    EXPECT_EQ(UpdateReminderConfig::RemindAfter(), DateTime::MinValue());
    // The manifest request is the last one here, as no installer is looked up when there is no new
    // version.
    const auto requests = _server->Requests();
    EXPECT_EQ(requests.back().Header("User-Agent"),
              "Velloran-Updater/" + Utils::GetAppVersionFull());
}

// Three runs in one test, because the second and third depend on the reminder saved by the first;
// between separate tests `SetUp` would delete it.
TEST_F(UpdateFlow, LaterPostponesThreeDaysAndTheCooldownHoldsOnlyForThatVersion) {
    const int64_t latest = Current() + 5;
    const std::string url = PublishInstaller("/later.run", _good);
    SetManifest(nlohmann::json::array({Entry(latest, url)}));
    Script({{"update_later"}});
    EXPECT_EQ(Run().ExitCode, 0);
    LoadSaved();
    EXPECT_EQ(UpdateReminderConfig::VersionCode, latest);
    EXPECT_TRUE(Near(UpdateReminderConfig::RemindAfter(), DateTime::UtcNow().AddDays(3)));
    EXPECT_TRUE(Near(UpdateReminderConfig::LastChecked(), DateTime::UtcNow()));

    // Next run, same version: cooldown, no prompt.
    Script({});
    EXPECT_EQ(Run().ExitCode, 0);
    EXPECT_NE(Log().find("Reminder cooldown"), std::string::npos) << Log();
    EXPECT_TRUE(_user->RequestsCopy().empty());

    // A still newer version is offered at once.
    SetManifest(nlohmann::json::array({Entry(latest, url), Entry(latest + 1, url)}));
    // This answer ends the run without a download, so the single request counted below is the
    // prompt itself.
    Script({{"toast_activated"}});
    EXPECT_EQ(Run().ExitCode, 0);
    EXPECT_EQ(_user->RequestsCopy().size(), 1u);
    // Relies on the log starting afresh with each run: the second run did write this line.
    EXPECT_EQ(Log().find("Reminder cooldown"), std::string::npos);
}

struct AnswerCase {
    const char* Name;
    Step Answer;
    bool Saves;
    // Counted from the time of the answer, and compared only when `Saves` is true.
    int RemindDays;
};

class UpdateFlowAnswers : public UpdateFlow, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UpdateFlowAnswers, SaveTheReminderTheAnswerAsksFor) {
    const AnswerCase& c = GetParam();
    const int64_t latest = Current() + 1;
    SetManifest(nlohmann::json::array({Entry(latest, PublishInstaller("/answer.run", _good))}));
    Script({c.Answer});
    EXPECT_EQ(Run().ExitCode, 0);
    EXPECT_EQ(_user->RequestsCopy().size(), 1u);
    EXPECT_FALSE(fs::exists(_marker));
    // Fatal, because loading the reminder below makes sense only if the file is there exactly when
    // the case says so.
    ASSERT_EQ(Saved(), c.Saves);
    if (c.Saves) {
        LoadSaved();
        EXPECT_EQ(UpdateReminderConfig::VersionCode, latest);
        EXPECT_TRUE(
            Near(UpdateReminderConfig::RemindAfter(), DateTime::UtcNow().AddDays(c.RemindDays)));
    }
}

// Postponing and dismissing both defer for three days, closing for one. The last two answers leave
// no file, so the same version can be offered again at the next run. The 300 ms are the delay
// before the scripted answer arrives.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFlowAnswers,
    ::testing::Values(AnswerCase{"update_later", {"update_later"}, true, 3},
                      AnswerCase{"toast_dismissed", {"toast_dismissed", 300ms}, true, 3},
                      AnswerCase{"closed", {"closed", 300ms}, true, 1},
                      AnswerCase{"toast_activated", {"toast_activated"}, false, 0},
                      AnswerCase{"close", {"close"}, false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UpdateFlow, PromptNamesTheVersionAndItsChanges) {
    const int64_t latest = Current() + 1;
    // Of two entries with the same code the first one is offered.
    SetManifest(nlohmann::json::array({Entry(latest, PublishInstaller("/first.run", _good)),
                                       Entry(latest, _server->Url("/second.run"))}));
    Script({{"update_later"}});
    Run();
    const auto requests = _user->RequestsCopy();
    // Fatal, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 1u);
    const UIOptions& prompt = requests[0];
    const std::string name = "9.9." + std::to_string(latest);
    EXPECT_EQ(prompt.Title, "Cập nhật Brennic Velloran");
    EXPECT_EQ(prompt.DialogInstruction, "Đã có phiên bản mới (" + name + ").");
    EXPECT_EQ(prompt.DialogContent,
              "Bạn có muốn cập nhật ngay bây giờ?\nNhật ký thay đổi:\nSửa lỗi ký số");
    // A notification has one text where the dialog has two, so the instruction and the content
    // must appear here joined by a space, with the line breaks of the changelog kept.
    EXPECT_EQ(prompt.MessageText, "Đã có phiên bản mới (" + name +
                                      "). Bạn có muốn cập nhật ngay bây giờ?\nNhật ký thay "
                                      "đổi:\nSửa lỗi ký số");
    ASSERT_EQ(prompt.Buttons.size(), 2u);
    EXPECT_EQ(prompt.Buttons[0].Id, "update_now");
    EXPECT_EQ(prompt.Buttons[0].CommonButton, 2);
    EXPECT_EQ(prompt.Buttons[1].Id, "update_later");
    EXPECT_EQ(prompt.Buttons[1].CommonButton, 4);
    EXPECT_EQ(RequestsTo("/first.run"), 1u);  // the HEAD probe
    EXPECT_EQ(RequestsTo("/second.run"), 0u);
    EXPECT_NE(Log().find("Checking installer URL: " + _server->Url("/first.run")),
              std::string::npos);
}

// The texts fit the back-end that shows them, whatever the platform: buttons answer a
// question, a balloon is clicked.
struct PromptTextCase {
    const char* Name;
    bool ShowsButtons;
    std::string Prompt;
    std::string TryAgain;
};

class UpdateFlowPromptTexts : public UpdateFlow,
                              public ::testing::WithParamInterface<PromptTextCase> {};

TEST_P(UpdateFlowPromptTexts, FollowTheBackEnd) {
    const PromptTextCase& c = GetParam();
    // Signed by the wrong publisher on purpose: the refused download brings up the second prompt,
    // and one run shows both texts under test.
    SetManifest(nlohmann::json::array({Entry(Current() + 1, PublishInstaller("/t.run", _other))}));
    Script({{"update_now"}, {"close"}}, c.ShowsButtons);
    EXPECT_EQ(Run().ExitCode, 0);
    const auto requests = _user->RequestsCopy();
    ASSERT_EQ(requests.size(), 2u);
    const std::string name = "9.9." + std::to_string(Current() + 1);
    EXPECT_EQ(requests[0].MessageText, "Đã có phiên bản mới (" + name + "). " + c.Prompt +
                                           "\nNhật ký thay đổi:\nSửa lỗi ký số");
    EXPECT_EQ(requests[1].MessageText, "Không thể tải về phiên bản mới. " + c.TryAgain);
    // The dialog's texts are the same for both.
    EXPECT_EQ(requests[1].DialogContent, "Vui lòng thử lại.");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFlowPromptTexts,
    ::testing::Values(PromptTextCase{"buttons", true, "Bạn có muốn cập nhật ngay bây giờ?",
                                     "Vui lòng thử lại."},
                      PromptTextCase{"balloon", false, "Nhấn vào thông báo này để tải về.",
                                     "Nhấn vào thông báo này để thử lại."}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UpdateFlow, BrokenInstallerLinkEndsTheCheck) {
    // The link is probed before the user is asked, so a dead one ends the check without a prompt
    // for an update that could not be downloaded.
    SetManifest(nlohmann::json::array({Entry(Current() + 1, _server->Url("/status/404"))}));
    Script({});
    EXPECT_EQ(Run().ExitCode, 0);
    EXPECT_NE(Log().find("HttpRequestException"), std::string::npos) << Log();
    EXPECT_TRUE(_user->RequestsCopy().empty());
    EXPECT_FALSE(Saved());
}

TEST_F(UpdateFlow, OlderSystemsRefuseARedirectingInstallerLink) {
    PlatformVersion::ScopedOverride older(6);
    SetManifest(nlohmann::json::array({Entry(Current() + 1, _server->Url("/redirect/302?to=/x"))}));
    Script({});
    EXPECT_EQ(Run().ExitCode, 0);
    // Result 0 means that the transfer itself went through; the link is refused because of its 302
    // status, as this path does not follow redirects when probing.
    EXPECT_NE(Log().find("LibCURLHelperNative.Head failed with result 0 and HTTP code 302"),
              std::string::npos)
        << Log();
}

TEST_F(UpdateFlow, VerifiedInstallerIsStartedAndTheRunEndsAtOnce) {
    SetManifest(
        nlohmann::json::array({Entry(Current() + 1, PublishInstaller("/good.run", _good))}));
    Script({{"update_now"}});
    const RunResult result = Run();
    EXPECT_EQ(result.ExitCode, 0);
    // Tells the caller to leave without the usual cleanup, which is why `CleanedUp` stays 0 below.
    EXPECT_TRUE(result.EndAtOnce);
    EXPECT_TRUE(InstallerRan());
    EXPECT_EQ(_user->CleanedUp, 0);
    LoadSaved();
    EXPECT_TRUE(Near(UpdateReminderConfig::LastChecked(), DateTime::UtcNow()));
    EXPECT_NE(Log().find("Downloading installer from " + _server->Url("/good.run")),
              std::string::npos);
    const fs::path installer = Utils::GetTempDir() / "VelloranInstaller.run";
    EXPECT_TRUE(fs::exists(installer));
    // The mask drops special bits such as sticky before comparing; what remains must be exactly
    // read, write and search for the owner and nothing for others.
    EXPECT_EQ(fs::status(Utils::GetTempDir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A user without a cache folder yet: the download makes it, and the exchange folder in it,
// private like the service does, never readable by other users.
TEST_F(UpdateFlow, DownloadMakesAMissingCacheFolderPrivate) {
    // The temporary folder supplies an existing parent, so only `cache` and what belongs below it
    // are missing when the download starts.
    TempDir root("fresh-cache");
    const fs::path cache = root.Path() / "cache";
    // Has to be in force before `Run`, which then uses this empty place instead of the folder that
    // `SetUp` cleared. Declared after `root`, it is undone before that folder is removed.
    Velloran::Testing::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.string());
    SetManifest(
        nlohmann::json::array({Entry(Current() + 1, PublishInstaller("/good.run", _good))}));
    Script({{"update_now"}});
    EXPECT_EQ(Run().ExitCode, 0);
    EXPECT_TRUE(InstallerRan());
    EXPECT_TRUE(fs::exists(cache / "Velloran" / "VelloranInstaller.run"));
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(cache / "Velloran").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(UpdateFlow, OlderSystemsDownloadWithTheNativeHelper) {
    PlatformVersion::ScopedOverride older(6);
    SetManifest(nlohmann::json::array({Entry(Current() + 1, PublishInstaller("/old.run", _good))}));
    // A click on the balloon's body counts as consent here, as there is no button to press.
    Script({{"body_clicked"}}, false);  // a balloon
    const RunResult result = Run();
    EXPECT_TRUE(result.EndAtOnce);
    EXPECT_TRUE(InstallerRan());
    // `rfind` with position 0 can match only at the start, so this checks the beginning of the
    // text and leaves the changelog after it open.
    EXPECT_EQ(_user->RequestsCopy()[0].MessageText.rfind("Đã có phiên bản mới (9.9." +
                                                             std::to_string(Current() + 1) +
                                                             "). Nhấn vào thông báo này để tải về.",
                                                         0),
              0u);
}

struct BadInstallerCase {
    const char* Name;
    // Takes the base fixture because the derived one is declared further down. Each lambda casts
    // back to it, which is valid since these cases run only in tests of that class.
    std::function<std::string(UpdateFlow&)> Publish;
    std::string Cause;
};

// The case lambdas are written outside the class and could not use the protected helpers; the
// using-declarations make just those they need public.
class UpdateFlowBadInstaller : public UpdateFlow,
                               public ::testing::WithParamInterface<BadInstallerCase> {
public:
    using UpdateFlow::_good;
    using UpdateFlow::_other;
    using UpdateFlow::_server;
    using UpdateFlow::_stranger;
    using UpdateFlow::PublishInstaller;
};

TEST_P(UpdateFlowBadInstaller, IsNeverStartedAndOffersToTryAgain) {
    const BadInstallerCase& c = GetParam();
    SetManifest(nlohmann::json::array({Entry(Current() + 1, c.Publish(*this))}));
    // The first answer accepts the update, the second closes the failure prompt. Without the
    // second, the run would have no answer for it.
    Script({{"update_now"}, {"close"}});
    const RunResult result = Run();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_FALSE(result.EndAtOnce);
    const std::string log = Log();
    EXPECT_NE(log.find(c.Cause), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to download installer."), std::string::npos) << log;
    const auto requests = _user->RequestsCopy();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].DialogInstruction, "Không thể tải về phiên bản mới.");
    EXPECT_EQ(requests[1].Buttons[0].Id, "try_again");
    EXPECT_EQ(requests[1].Buttons[1].CommonButton, 32);
    // The file exists after a refused download, but `LastChecked` is still the minimum value: a
    // failed update does not count as a completed check.
    LoadSaved();
    EXPECT_EQ(UpdateReminderConfig::LastChecked(), DateTime::MinValue());
    EXPECT_FALSE(InstallerRan(300ms));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFlowBadInstaller,
    ::testing::Values(BadInstallerCase{"wrong_publisher",
                                       [](UpdateFlow& t) {
                                           auto& f = static_cast<UpdateFlowBadInstaller&>(t);
                                           return f.PublishInstaller("/p.run", f._other);
                                       },
                                       "Mallory Software"},
                      BadInstallerCase{"bad_signature",
                                       [](UpdateFlow& t) {
                                           auto& f = static_cast<UpdateFlowBadInstaller&>(t);
                                           // Signed by the right publisher and then altered, so
                                           // only the comparison of content and signature can
                                           // catch it.
                                           return f.PublishInstaller("/b.run", f._good, 0, true);
                                       },
                                       "does not verify"},
                      BadInstallerCase{"untrusted_chain",
                                       [](UpdateFlow& t) {
                                           auto& f = static_cast<UpdateFlowBadInstaller&>(t);
                                           return f.PublishInstaller("/u.run", f._stranger);
                                       },
                                       "not trusted"},
                      BadInstallerCase{
                          "missing_signature",
                          [](UpdateFlow& t) {
                              auto& f = static_cast<UpdateFlowBadInstaller&>(t);
                              // The script itself is served normally, so the probe succeeds and
                              // the prompt appears; the check fails later, when the signature
                              // cannot be fetched.
                              f._server->SetRoute("/nosig.run", RouteResponse{200, "#!/bin/sh\n"});
                              f._server->SetRoute("/nosig.run.p7s", RouteResponse{404, "gone"});
                              return f._server->Url("/nosig.run");
                          },
                          "HttpRequestException"},
                      BadInstallerCase{"wrong_size",
                                       [](UpdateFlow& t) {
                                           auto& f = static_cast<UpdateFlowBadInstaller&>(t);
                                           // Publishing first puts a valid signature in place. The
                                           // installer's route is then replaced by a chunked
                                           // answer, which carries no length, so the announced
                                           // size is recorded as -1.
                                           const std::string url =
                                               f.PublishInstaller("/size.run", f._good);
                                           // Announced without a length: the size can never match.
                                           RouteResponse chunked{200, "#!/bin/sh\n"};
                                           chunked.Chunked = true;
                                           f._server->SetRoute("/size.run", chunked);
                                           return url;
                                       },
                                       "not the announced -1"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A validly signed installer over plain HTTP could be an older one handed over by anyone on
// the way: it is never fetched, on either path.
class UpdateFlowPlainHttp : public UpdateFlow, public ::testing::WithParamInterface<int> {};

TEST_P(UpdateFlowPlainHttp, InstallerIsNeverFetchedNorStarted) {
    PlatformVersion::ScopedOverride platform(GetParam());
    // The returned https address is ignored; the call is made for the routes, which the manifest
    // below then reaches through the plain address. The signature is valid, so the scheme is the
    // sole reason for the refusal.
    PublishInstaller("/plain.run", _good);
    SetManifest(nlohmann::json::array({Entry(Current() + 1, _server->PlainUrl("/plain.run"))}));
    Script({{"update_now"}, {"close"}});
    const RunResult result = Run();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_FALSE(result.EndAtOnce);
    const std::string log = Log();
    EXPECT_NE(log.find("only over https; the URL's scheme is \"http\"."), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to download installer."), std::string::npos) << log;
    EXPECT_EQ(_user->RequestsCopy().size(), 2u);
    for (const auto& request : _server->Requests()) {
        // Only GET is ruled out, since a HEAD probe may come before the prompt. Matching the
        // beginning of the path covers the `.p7s` file as well.
        EXPECT_FALSE(request.Method == "GET" && request.Path.starts_with("/plain.run"))
            << request.Path;
    }
    // `SetUp` emptied the folder, so a file here could only come from this run.
    EXPECT_FALSE(fs::exists(UpdateManager::InstallerPath()));
    EXPECT_FALSE(InstallerRan(300ms));
}

// Runs the same test once for each of the two download paths, which the platform version selects.
INSTANTIATE_TEST_SUITE_P(Platforms, UpdateFlowPlainHttp, ::testing::Values(10, 6),
                         [](const auto& info) {
                             return std::string(info.param == 10 ? "modern" : "older");
                         });

TEST_F(UpdateFlow, TryAgainShowsTheUpdatePromptAgain) {
    const std::string url = PublishInstaller("/retry.run", _other);
    SetManifest(nlohmann::json::array({Entry(Current() + 1, url)}));
    // One answer per prompt: accept, try again after the refused download, then postpone. Trying
    // again leads back to the update prompt and not straight into a second download.
    Script({{"update_now"}, {"try_again"}, {"update_later"}});
    EXPECT_EQ(Run().ExitCode, 0);
    const auto requests = _user->RequestsCopy();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].Buttons[0].Id, "update_now");
    EXPECT_NE(Log().find("User chose to try again."), std::string::npos);
    EXPECT_EQ(RequestsTo("/retry.run"), 2u);  // the probe and one download
    LoadSaved();
    EXPECT_EQ(UpdateReminderConfig::VersionCode, Current() + 1);
}

TEST_F(UpdateFlow, CancelEndsTheProcessAboutASecondLaterAndNeverStartsTheInstaller) {
    // The download takes 1.5 s (so does the probe); the installer itself is valid.
    SetManifest(
        nlohmann::json::array({Entry(Current() + 1, PublishInstaller("/slow.run", _good, 1500))}));
    Script({{"update_now"}});
    std::chrono::steady_clock::time_point clickedAt;
    // Lives on the thread that calls `Run`, so it fires while the updater serves events there. It
    // looks for the dialog every 10 ms, because the moment it opens depends on the delayed probe.
    QTimer clicker;
    clicker.setInterval(10);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (TaskDialogWindow* window = OpenTaskDialog(QString::fromUtf8("Tiến trình cập nhật"))) {
            // Stopped before the click so that Cancel is pressed once and `clickedAt` keeps the
            // time of that press.
            clicker.stop();
            clickedAt = std::chrono::steady_clock::now();
            DialogButton(window, QDialogButtonBox::Cancel)->click();
        }
    });
    clicker.start();
    const RunResult result = Run();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_FALSE(result.EndAtOnce);
    // The exit follows the click by about a second and may come after `Run` has returned, so
    // events are pumped until the hook reports it.
    ASSERT_TRUE(PumpUntil([&] { return _exitCode.load() != -1; }, 3s));
    EXPECT_EQ(_exitCode.load(), 0);
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(_exitAt - clickedAt);
    // 950 ms leaves a little room for timer rounding below the one second; the upper bound is wide
    // enough for a busy machine.
    EXPECT_GE(delay.count(), 950);
    EXPECT_LT(delay.count(), 2500);
    EXPECT_NE(Log().find("Cancel update"), std::string::npos);
    EXPECT_FALSE(InstallerRan(300ms));
}

TEST_F(UpdateFlow, CancelAfterTheCheckHasEndedStillEndsTheProcess) {
    // The progress dialog closes at its next refresh, up to 500 ms after the download; a
    // Cancel pressed meanwhile must not reach into the check that has already ended.
    // The download takes a second, so the dialog is open well before it ends.
    SetManifest(
        nlohmann::json::array({Entry(Current() + 1, PublishInstaller("/late.run", _other, 1000))}));
    Script({{"update_now"}, {"close"}});
    Logger::ClearLog();
    auto trust = Velloran::Testing::ScopedTrust(_bundle);
    // Driven directly instead of through `Run`, so that the test can destroy the manager while its
    // dialog is still open. The `_other` signature makes the check end at the failure prompt
    // without starting an installer.
    auto manager = std::make_unique<UpdateManager>(
        UpdaterSettings{"127.0.0.1:" + std::to_string(_server->Port()), Publisher}, _hooks);
    std::promise<void> ended;
    std::future<void> checkEnded = ended.get_future();
    // The check runs on its own thread because this one plays the GUI thread and must be able to
    // stop serving events. The promise reports the end without joining.
    std::thread check([&] {
        manager->CheckForUpdates();
        ended.set_value();
    });
    TaskDialogWindow* window = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        window = OpenTaskDialog(QString::fromUtf8("Tiến trình cập nhật"));
        // Also stops when the check ends without a dialog, so that a failure is reported at once
        // instead of after the full wait; a wait of 0 s merely polls.
        return window != nullptr || checkEnded.wait_for(0s) == std::future_status::ready;
    }));
    // From here the GUI thread serves nothing, so the refresher, which reaches the dialog
    // only through it, can neither update nor close it while the check ends.
    const bool endedWithoutTheGuiThread = checkEnded.wait_for(20s) == std::future_status::ready;
    // If the check did need the GUI thread, events are served again so that it can finish and
    // `join` does not block forever. The recorded result still fails the test below.
    if (!endedWithoutTheGuiThread) {
        PumpUntil([&] { return checkEnded.wait_for(0s) == std::future_status::ready; }, 60s);
    }
    check.join();
    // Only after the join, as the thread uses the manager, and before the click, so that Cancel
    // meets a check whose manager no longer exists.
    manager.reset();
    ASSERT_NE(window, nullptr) << "the progress dialog never opened";
    ASSERT_TRUE(endedWithoutTheGuiThread) << "the check waited for the GUI thread";
    // Makes sure that the very dialog found earlier is still open; otherwise the click would not
    // test a late Cancel.
    ASSERT_EQ(OpenTaskDialog(QString::fromUtf8("Tiến trình cập nhật")), window);
    DialogButton(window, QDialogButtonBox::Cancel)->click();
    ASSERT_TRUE(PumpUntil([&] { return _exitCode.load() != -1; }, 3s));
    EXPECT_EQ(_exitCode.load(), 0);
}

TEST_F(UpdateFlow, FailingNotificationEndsTheRunWithExitCode1) {
    SetManifest(nlohmann::json::array({Entry(Current() + 1, PublishInstaller("/f.run", _good))}));
    // The third value makes the back-end throw instead of answering. The run turns the exception
    // into exit code 1, logs its type and message, and still cleans up once.
    Script({{"", 0ms, true}});
    const RunResult result = Run();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(Log().find("std::runtime_error: scripted back-end failure"), std::string::npos)
        << Log();
    EXPECT_EQ(_user->CleanedUp, 1);
}

}  // namespace
