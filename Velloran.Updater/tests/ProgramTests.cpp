// The real executable, built for the tests as a development build, as a release whose update
// host is a closed loopback port, and as a release whose update host is the test server's
// name, reached through its proxy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "native/tests/support/TlsTestServer.h"
#include "native/toast/tests/support/FakeNotificationServer.h"
#include "native/toast/tests/support/PrivateSessionBus.h"
#include "support/TestPki.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Testing;
using namespace std::chrono_literals;
using Velloran::Updater::Testing::TestPki;

namespace {

// The folder comes from a macro set by the build, so the tests run the programs built along with
// them.
fs::path TestProgram(const char* name) {
    return fs::path(VELLORAN_UPDATER_TEST_PROGRAMS) / name;
}

// The condition is tested before the clock, so it runs at least once, and a change during the last
// sleep still counts. The wait can exceed the timeout by one 20 ms pause plus the time the
// condition takes.
template <typename Condition>
bool PollUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Works only if the program ran with XDG_DATA_HOME set to this folder, as the environments in
// these tests do.
std::string LogOf(const TempDir& data) {
    return ReadFile(data / "Velloran" / "Logs" / "updater.log");
}

// Points all per-user folders into the temporary home, so a run neither reads nor changes the
// state of the account running the tests. The offscreen platform lets Qt start without a display,
// and loopback addresses bypass any proxy.
std::vector<std::string> Env(const TempDir& home) {
    return {"HOME=" + home.Path().string(),
            "XDG_DATA_HOME=" + home.Path().string(),
            "XDG_RUNTIME_DIR=" + home.Path().string(),
            "QT_QPA_PLATFORM=offscreen",
            "no_proxy=127.0.0.1",
            "NO_PROXY=127.0.0.1"};
}

TEST(UpdaterProgram, DevelopmentBuildOnlyClearsItsLog) {
    TempDir home;
    const auto result =
        RunProcess({TestProgram("Velloran.Updater.DevBuild").string()}, {}, 30, Env(home));
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    const std::string log = LogOf(home);
    // The first line break must be the last two characters: in a log of 40 characters it has to be
    // found at 38. A second line would put the first break earlier.
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;  // exactly one line
    EXPECT_NE(log.find("} Log file created."), std::string::npos) << log;
    // The state file appears when a reminder is saved, so its absence shows that no check got that
    // far.
    EXPECT_FALSE(fs::exists(home / "Velloran" / "update_state.json"));
}

TEST(UpdaterProgram, UnreachableServerEndsTheRunWithExitCode0) {
    TempDir home;
    const auto result =
        RunProcess({TestProgram("Velloran.Updater.Loopback").string()}, {}, 30, Env(home));
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    const std::string log = LogOf(home);
    // The failed request throws, and CheckForUpdates logs it and reports a finished check; that is
    // why a network failure still gives exit code 0. No reminder is saved on this way.
    EXPECT_NE(log.find("HttpRequestException"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1:1/mirelta/versions.json"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(home / "Velloran" / "update_state.json"));
}

// The run without any display, as the service may start it in a session that has none.
std::vector<std::string> NoDisplayEnv(const TempDir& home, std::vector<std::string> extra = {}) {
    // Entries without "=" name variables the program is to run without, so a display of the
    // surrounding session does not leak in.
    std::vector<std::string> env = {"HOME=" + home.Path().string(),
                                    "XDG_DATA_HOME=" + home.Path().string(),
                                    "XDG_RUNTIME_DIR=" + home.Path().string(),
                                    "QT_QPA_PLATFORM",
                                    "DISPLAY",
                                    "WAYLAND_DISPLAY",
                                    "no_proxy=127.0.0.1",
                                    "NO_PROXY=127.0.0.1"};
    // Appended last, so that a case's own DISPLAY value comes after the bare name above.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Extra is added to the environment without a display; Reason is the text the log must then
// contain.
struct NoDisplayCase {
    const char* Name;
    std::vector<std::string> Extra;
    std::string Reason;
};

class UpdaterProgramNoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

// Unlike a failed check, a UI that cannot start gives exit code 1. The log must exist by then,
// because it is the only place where the cause can be found.
TEST_P(UpdaterProgramNoDisplay, EndsWithExitCode1AndLogsWhy) {
    TempDir home;
    const auto result = RunProcess({TestProgram("Velloran.Updater.Loopback").string()}, {}, 30,
                                   NoDisplayEnv(home, GetParam().Extra));
    EXPECT_EQ(result.ExitCode, 1) << result.Stderr;
    const std::string log = LogOf(home);
    EXPECT_NE(log.find("} Log file created."), std::string::npos) << log;
    EXPECT_NE(log.find("The updater cannot show anything: "), std::string::npos) << log;
    EXPECT_NE(log.find(GetParam().Reason), std::string::npos) << log;
    EXPECT_EQ(log.find("versions.json"), std::string::npos) << log;  // no check without a UI
}

// The second case names an X display that is unlikely to exist, with the number spread by process
// id over 700 to 899: id 1234 gives 700 + 34, so ":734".
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterProgramNoDisplay,
    ::testing::Values(NoDisplayCase{"none_named", {}, "no display is available"},
                      NoDisplayCase{"unreachable_x_server",
                                    {"DISPLAY=:" + std::to_string(700 + ::getpid() % 200)},
                                    "could not connect to display"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The same environment makes the release build fail, so exit code 0 shows that a development build
// ends before it needs a UI.
TEST(UpdaterProgram, ADevelopmentBuildNeedsNoDisplay) {
    TempDir home;
    const auto result =
        RunProcess({TestProgram("Velloran.Updater.DevBuild").string()}, {}, 30, NoDisplayEnv(home));
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    const std::string log = LogOf(home);
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;
}

// The whole run of the real program against the test server: the user answers its
// notifications through the test's notification service on a private bus.
class UpdaterProgramFlow : public ::testing::Test {
protected:
    static constexpr const char* Publisher = "Brennic Test Publisher";

    // Server and keys are made once for the suite and shared by its tests. UpdaterProgramRefused
    // inherits this and gets its own set.
    static void SetUpTestSuite() {
        s_server = new TlsTestServer({.Hosts = {VELLORAN_UPDATER_TEST_HOST}, .Proxy = true});
        s_pki = new TestPki();
        s_good = s_pki->MakeSigner("good", Publisher);
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_pki;
    }

    void SetUp() override {
        // SSL_CERT_FILE names a single file, but the program has two chains to check: the server's
        // TLS certificate and the installer's signer. The bundle therefore joins both roots.
        WriteFile(_bundle, ReadFile(s_server->CaFile()) + ReadFile(s_pki->TrustedRoot()));
        fs::create_directory(_runtime);
        // XDG runtime directories are meant to be accessible to their owner only, so the mode is
        // replaced and not left to the umask.
        fs::permissions(_runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    // A validly signed installer that leaves a mark when it runs; returns its https URL.
    std::string Publish(const std::string& path, const TestPki::Signer& signer,
                        const std::string& digest = "sha256") {
        const fs::path content = _home / "published.run";
        // The script's only effect is the marker file, whose presence proves that the installer
        // really ran.
        const std::string script = "#!/bin/sh\necho started > '" + _marker.string() + "'\n";
        WriteFile(content, script);
        s_pki->Sign(signer, content, _home / "published.run.p7s", {}, digest);
        // Serves the very text that was signed above; a difference of one byte would turn each
        // accepted case into a refusal.
        s_server->SetRoute(path, RouteResponse{200, script});
        // The program derives the signature's address by appending ".p7s" to the installer's URL,
        // so this route has to follow the same pattern.
        s_server->SetRoute(path + ".p7s",
                           RouteResponse{200, ReadFile(_home / "published.run.p7s")});
        return s_server->Url(path);
    }

    // The version code is far above the 32-bit range, so it also shows that codes are carried as
    // 64-bit integers. All texts are filled in, because an entry with an empty one ends the check
    // before the first prompt.
    void Offer(const std::string& installerUrl) {
        const nlohmann::json manifest =
            nlohmann::json::array({{{"versionCode", 90'000'000'000LL},
                                    {"versionName", "91.0.0"},
                                    {"changelog", "Sửa lỗi"},
                                    {"downloadUrls", {{"linux64", installerUrl}}}}});
        s_server->SetRoute("/mirelta/versions.json", RouteResponse{200, manifest.dump()});
    }

    // Runs the program on another thread, since the test has to answer its notifications while it
    // is still running.
    std::future<ProcessResult> Start() {
        std::vector<std::string> env = {"HOME=" + _home.Path().string(),
                                        "XDG_DATA_HOME=" + _home.Path().string(),
                                        "XDG_RUNTIME_DIR=" + _runtime.string(),
                                        "QT_QPA_PLATFORM=offscreen",
                                        "DBUS_SESSION_BUS_ADDRESS=" + _bus.Address(),
                                        "no_proxy=127.0.0.1",
                                        "NO_PROXY=127.0.0.1"};
        for (const std::string& entry : s_server->TrustEnv()) {
            env.push_back(entry);
        }
        // Set after the server's own trust entries and pointing to the joint bundle; with the
        // server's CA alone the installer's signer would have no accepted root.
        env.push_back("SSL_CERT_FILE=" + _bundle.string());
        // The lambda copies env, which goes out of scope on return. The future of std::async waits
        // in its destructor, so a test that stops at a failed ASSERT still waits for the program
        // to end.
        return std::async(std::launch::async, [env] {
            return RunProcess({TestProgram("Velloran.Updater.Proxied").string()}, {}, 60, env);
        });
    }

    // Presses the count-th notification's button `key` once it is shown.
    bool Press(size_t count, const std::string& key) {
        // Null means that the notification did not come; the caller gets false and can print the
        // log.
        const nlohmann::json notification = _notifications.WaitForNotification(count);
        if (notification.is_null()) {
            return false;
        }
        // The action must carry the id of the notification shown, since a program may have
        // several. Keys count the buttons from "0" in the order of UIOptions.
        _notifications.InvokeAction(notification["id"].get<uint32_t>(), key);
        return true;
    }

    std::string Log() { return LogOf(_home); }

    static inline TlsTestServer* s_server = nullptr;
    static inline TestPki* s_pki = nullptr;
    static inline TestPki::Signer s_good;

    // The paths below are built from _home, and _notifications needs a running _bus, so this order
    // has to stay. Destruction runs the other way, ending the notification service before its bus.
    TempDir _home{"home"};
    fs::path _marker = _home / "installer-ran";
    fs::path _bundle = _home / "trust.pem";
    fs::path _runtime = _home / "run";
    PrivateSessionBus _bus;
    FakeNotificationServer _notifications{_bus};
};

// The full good path: one notification, one click, exit code 0 and a marker.
TEST_F(UpdaterProgramFlow, AVerifiedInstallerOverHttpsIsStarted) {
    Offer(Publish("/good.run", s_good));
    auto run = Start();
    ASSERT_TRUE(Press(1, "0"));  // "Cập nhật ngay"
    const ProcessResult result = run.get();
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    // The program exits right after starting the installer and does not wait for it, so the marker
    // may appear only after run.get() has returned.
    EXPECT_TRUE(PollUntil([&] { return fs::exists(_marker); }, 5s)) << Log();
}

// What the installer may not be: over plain HTTP, signed with a weak digest, signed by a
// certificate authority. Each ends in the try-again notification, the installer never run.
struct RefusedCase {
    // Publish prepares the routes and returns the URL to offer; Cause is the text the log must
    // give for the refusal.
    const char* Name;
    std::function<std::string(UpdaterProgramFlow&)> Publish;
    std::string Cause;
};

// The case lambdas stand outside the class and cannot reach the protected members of the base
// fixture, so this class makes the ones they need public.
class UpdaterProgramRefused : public UpdaterProgramFlow,
                              public ::testing::WithParamInterface<RefusedCase> {
public:
    using UpdaterProgramFlow::Publish;
    static TlsTestServer& Server() { return *s_server; }
    static TestPki& Pki() { return *s_pki; }
    static const TestPki::Signer& Good() { return s_good; }
};

// The first notification must still appear, so the link probe has to succeed; the refusal comes
// only after the user agreed to the update.
TEST_P(UpdaterProgramRefused, OffersToTryAgainAndNeverStartsTheInstaller) {
    Offer(GetParam().Publish(*this));
    auto run = Start();
    ASSERT_TRUE(Press(1, "0"));          // "Cập nhật ngay"
    // Kept in a variable and not asserted at once, so that the program is waited for first and a
    // failure can show its complete log.
    const bool retried = Press(2, "1");  // "Đóng"
    const ProcessResult result = run.get();
    EXPECT_TRUE(retried) << Log();
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    const std::string log = Log();
    EXPECT_NE(log.find(GetParam().Cause), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to download installer."), std::string::npos) << log;
    // An installer started by mistake would run on its own after the program ended, so an
    // immediate look could miss its marker.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(_marker));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterProgramRefused,
    ::testing::Values(
        RefusedCase{"plain_http",
                    [](UpdaterProgramFlow& t) {
                        // The cast holds because GoogleTest passes the running
                        // UpdaterProgramRefused object; the function type names its base, as
                        // RefusedCase is declared before the derived class.
                        auto& f = static_cast<UpdaterProgramRefused&>(t);
                        // The returned https URL is dropped on purpose: the same path is offered
                        // through its plain address, so scheme is all that differs from the
                        // accepted installer.
                        f.Publish("/plain.run", UpdaterProgramRefused::Good());
                        return UpdaterProgramRefused::Server().PlainUrl("/plain.run");
                    },
                    "the URL's scheme is \"http\"."},
        RefusedCase{"sha1_digest",
                    [](UpdaterProgramFlow& t) {
                        auto& f = static_cast<UpdaterProgramRefused&>(t);
                        // Same signer as in the accepted run, so the weak digest is the only
                        // reason left to refuse.
                        return f.Publish("/sha1.run", UpdaterProgramRefused::Good(), "sha1");
                    },
                    "digest is not SHA-256 or stronger: SHA1"},
        RefusedCase{"leaf_is_a_ca",
                    [](UpdaterProgramFlow& t) {
                        auto& f = static_cast<UpdaterProgramRefused&>(t);
                        TestPki& pki = UpdaterProgramRefused::Pki();
                        const TestPki::Signer root{pki.TrustedRoot(), pki.Dir() / "root.key"};
                        // Issued by the trusted root with the right publisher and codeSigning, so
                        // chain, name and usage all fit and only the CA flag stands against it.
                        const auto leaf = pki.Issue(
                            "ca-leaf", "Brennic Test Publisher",
                            "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,"
                            "digitalSignature\nextendedKeyUsage=codeSigning\n",
                            &root);
                        return f.Publish("/ca.run", leaf);
                    },
                    "is a certificate authority"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
