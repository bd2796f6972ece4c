/*
 * Drives the C functions of WinToastLib end to end against a private D-Bus daemon and a fake
 * notification service, then compares what the service recorded with what the callback received.
 * The fixture points DBUS_SESSION_BUS_ADDRESS at its own bus before a test body runs; a test then
 * typically starts a fake server, initializes the library and shows a toast. Callback events
 * gather in one global list under a mutex, and tests either wait for a count or check after a
 * pause that nothing more came. Desktop entries are looked up under XDG_DATA_HOME, which must be
 * set before the tests run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "native/toast/DesktopEntry.h"
#include "native/toast/WinToastLib.h"
#include "native/toast/tests/support/FakeNotificationServer.h"
#include "native/toast/tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Testing {
namespace {

using namespace std::chrono_literals;

// One callback call. The defaulted equality lets whole lists of events be compared in one
// expectation.
struct Event {
    int32_t Index;
    std::u16string Text;
    bool operator==(const Event&) const = default;
};

// The callback is a plain C function: its events land here.
std::mutex g_mutex;
// Signalled after each append, so that WaitForEvents tests its count again.
std::condition_variable g_changed;
std::vector<Event> g_events;

// Copies the text, so an event does not depend on the library's buffer after the callback returns.
// A null text is stored as a marker, because building a string from a null pointer is undefined.
// The lock is needed because the test thread may be waiting on or reading the list meanwhile.
void Record(int32_t index, const char16_t* text) {
    std::lock_guard lock(g_mutex);
    g_events.push_back({index, text != nullptr ? text : u"<null>"});
    g_changed.notify_all();
}

// Returns a copy of the list once it holds at least count events, or whatever is there at the
// time-out, so a missing event shows as a failed comparison instead of a hang. The predicate also
// covers events recorded before the wait began.
std::vector<Event> WaitForEvents(size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(g_mutex);
    g_changed.wait_for(lock, timeout, [&] { return g_events.size() >= count; });
    return g_events;
}

// Sleeps without the lock so that Record can still append. An unwanted event is caught only if it
// arrives within these 300 ms.
std::vector<Event> EventsAfterQuiet() {
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(g_mutex);
    return g_events;
}

// With the defaults the entry file is expected to be Co.Pr.Sub.desktop and the ID recorded in it
// Co.Pr.Sub.1.2.
bool Initialize(char* error = nullptr, const char16_t* company = u"Co",
                const char16_t* version = u"1.2") {
    return WinToastLib_Initialize(u"App", company, u"Pr", u"Sub", version, error) != 0;
}

struct Shown {
    bool Ok;
    int32_t ErrorCode;
};

// The count defaults to the number of labels; passing it explicitly allows one that does not match
// the arrays, such as -1. One count serves both arrays, so args needs at least as many elements as
// labels.
Shown Show(const char16_t* title, const char16_t* body, std::vector<const char16_t*> labels = {},
           std::vector<const char16_t*> args = {}, std::optional<int32_t> count = std::nullopt) {
    // A marker value: if it is still 12345 after the call, the library did not write the error
    // code.
    int32_t code = 12345;
    const bool ok = WinToastLib_ShowToast(title, body, labels.data(), args.data(),
                                          count.value_or(static_cast<int32_t>(labels.size())),
                                          &Record, &code) != 0;
    return {ok, code};
}

// The suffix is added as text because replace_extension would take ".Sub" for the extension and
// turn Co.Pr.Sub into Co.Pr.desktop.
std::filesystem::path EntryPath(const std::string& id) {
    return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" / (id + ".desktop");
}

// Member order matters: _address reads the address of _bus, so _bus must be declared first, and it
// is also destroyed last. TearDown runs before either is destroyed, so the library cleans up while
// the daemon can still answer, unless the test stopped it.
class WinToastLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lock(g_mutex);
        g_events.clear();
    }
    void TearDown() override { WinToastLib_Cleanup(); }

    PrivateSessionBus _bus;
    ScopedEnv _address{"DBUS_SESSION_BUS_ADDRESS", _bus.Address()};
};

// First in the file: in a single-process run no other test has initialised the kit yet.
TEST_F(WinToastLibTest, ShowBeforeInitializeFailsWithCodeOne) {
    // A working server is present, so the failure can only come from the missing initialization
    // and not from a missing service.
    FakeNotificationServer server(_bus);
    const Shown shown = Show(u"T", u"B");
    EXPECT_FALSE(shown.Ok);
    EXPECT_EQ(shown.ErrorCode, 1);
    EXPECT_TRUE(server.Records()["notifications"].empty());
}

TEST_F(WinToastLibTest, NoSessionBusIsNotSupported) {
    // Overrides the fixture's address for this test with a socket path that nothing listens on, so
    // connecting itself fails.
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (_bus.Folder() / "none").string());
    char error[256];
    EXPECT_FALSE(Initialize(error));
    EXPECT_STREQ(error, "Error, your system is not supported!");
}

TEST_F(WinToastLibTest, NoNotificationServiceIsNotSupported) {
    char error[256];
    // Here the bus does answer, but it was started without service files, so nobody owns the
    // notification name and nothing can be activated for it.
    EXPECT_FALSE(Initialize(error));
    EXPECT_STREQ(error, "Error, your system is not supported!");
}

TEST_F(WinToastLibTest, AnActivatableServiceIsEnoughAndStartsOnTheFirstToast) {
    PrivateSessionBus activating({FakeNotificationServer::ServiceFile()});
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", activating.Address());
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(Show(u"T", u"B").Ok);
    // The null pointer selects the constructor that attaches to a running server, as the bus
    // started this one. Declared after the bus, the object is destroyed first and can still ask
    // the server to quit.
    FakeNotificationServer started(activating, nullptr);
    EXPECT_EQ(started.WaitForNotification()["summary"], "T");
}

TEST_F(WinToastLibTest, InitializeCreatesTheDesktopEntry) {
    FakeNotificationServer server(_bus);
    char error[256];
    // Filled beforehand so that even an empty string written on success would show as a changed
    // first byte.
    std::memset(error, 'x', sizeof error);
    ASSERT_TRUE(Initialize(error));
    EXPECT_EQ(error[0], 'x');  // untouched on success

    const std::string text = ReadFile(EntryPath("Co.Pr.Sub"));
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    // The newlines on both sides make this match a whole line; a line such as GenericName=App
    // would not pass.
    EXPECT_NE(text.find("\nName=App\n"), std::string::npos);
    EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos);
    EXPECT_NE(text.find("\nX-Velloran-AppUserModelID=Co.Pr.Sub.1.2\n"), std::string::npos);
    // The library runs inside the test program, so this link names the program the entry should
    // start. The expected text goes through ExecValue too, so the check covers which program is
    // named, not how its path is escaped.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_NE(text.find("\nExec=" + Toast::DesktopEntry::ExecValue(self) + "\n"),
              std::string::npos);
}

// One entry whatever the version: a new version's first start rewrites its recorded ID.
TEST_F(WinToastLibTest, ANewVersionRewritesTheIdOfTheSameEntry) {
    FakeNotificationServer server(_bus);
    ASSERT_TRUE(WinToastLib_Initialize(u"Brennic Velloran Updater", u"Brennic Solution",
                                       u"Brennic Velloran", u"Updater", u"v1.0.1", nullptr));
    ASSERT_TRUE(WinToastLib_Initialize(u"Brennic Velloran Updater", u"Brennic Solution",
                                       u"Brennic Velloran", u"Updater", u"v1.0.2", nullptr));
    const auto folder = EntryPath("x").parent_path();
    std::vector<std::string> names;
    // The folder may hold entries of other tests, so only the names belonging to this one are
    // collected.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find("Brennic") != std::string::npos) {
            names.push_back(entry.path().filename().string());
        }
    }
    // Spaces are dropped from the file name but kept in the recorded ID, and the version appears
    // only in the ID. That is why two versions share one file.
    EXPECT_EQ(names, std::vector<std::string>{"BrennicSolution.BrennicVelloran.Updater.desktop"});
    EXPECT_NE(ReadFile(folder / names.front())
                  .find("\nX-Velloran-AppUserModelID=Brennic Solution.Brennic Velloran.Updater."
                        "v1.0.2\n"),
              std::string::npos);
    ASSERT_TRUE(Show(u"T", u"B").Ok);
    EXPECT_EQ(server.WaitForNotification()["hints"]["desktop-entry"],
              "BrennicSolution.BrennicVelloran.Updater");
    // The fixture does not give each test its own XDG_DATA_HOME, so the entry is removed before it
    // can affect another test.
    for (const std::string& name : names) {
        std::filesystem::remove(folder / name);
    }
}

TEST_F(WinToastLibTest, AnEntryWithAnotherIdIsRewrittenKeepingItsOtherLines) {
    FakeNotificationServer server(_bus);
    const auto path = EntryPath("Co.Pr");
    std::filesystem::create_directories(path.parent_path());
    // The same key stands in a second group to show that only the one under [Desktop Entry] is
    // replaced.
    WriteFile(path,
              "[Desktop Entry]\nName=Mine\nX-Velloran-AppUserModelID=Old.Id\nExec=/x\n"
              "[Other]\nX-Velloran-AppUserModelID=Keep\n");
    ASSERT_TRUE(Initialize(nullptr, u"Co", u"1.2"));  // no sub-product: the ID is Co.Pr
    // This call targets the prepared file. With an empty sub-product the version is left out as
    // well, so the expected ID is Co.Pr without the 9.
    ASSERT_TRUE(WinToastLib_Initialize(u"App", u"Co", u"Pr", u"", u"9", nullptr));
    EXPECT_EQ(ReadFile(path),
              "[Desktop Entry]\nName=Mine\nX-Velloran-AppUserModelID=Co.Pr\nExec=/x\n"
              "[Other]\nX-Velloran-AppUserModelID=Keep\n");
}

TEST_F(WinToastLibTest, AnEntryWithTheSameIdIsLeftAlone) {
    FakeNotificationServer server(_bus);
    const auto path = EntryPath("Co.Pr.Sub");
    std::filesystem::create_directories(path.parent_path());
    const std::string mine =
        "[Desktop Entry]\nName=Hand made\nX-Velloran-AppUserModelID=Co.Pr.Sub.1.2\n";
    WriteFile(path, mine);
    // Moving the time back an hour exposes a rewrite with identical content, which comparing the
    // text alone would miss.
    const auto before = std::filesystem::last_write_time(path) - std::chrono::hours(1);
    std::filesystem::last_write_time(path, before);
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(ReadFile(path), mine);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST_F(WinToastLibTest, AnEntryPathOverThePlatformLimitFails) {
    FakeNotificationServer server(_bus);
    // 300 characters make the file name alone longer than the 255 bytes Linux file systems
    // commonly allow.
    const std::u16string longCompany(300, u'C');
    char error[256];
    EXPECT_FALSE(Initialize(error, longCompany.c_str()));
    EXPECT_STREQ(error, "Error, could not initialize WinToast!");
}

TEST_F(WinToastLibTest, BadArgumentsFailWithoutTouchingTheErrorCode) {
    FakeNotificationServer server(_bus);
    ASSERT_TRUE(Initialize());
    const std::vector<const char16_t*> six(6, u"x");
    // Each refusal below must leave the code at 12345, so a caller can tell bad arguments from a
    // failure that has a code, such as 1 before initialization.
    Shown shown = Show(u"T", u"B", six, six);
    EXPECT_FALSE(shown.Ok);
    EXPECT_EQ(shown.ErrorCode, 12345);
    shown = Show(u"T", u"B", {}, {}, -1);
    EXPECT_FALSE(shown.Ok);
    EXPECT_EQ(shown.ErrorCode, 12345);
    // Title and body are refused only when both are null; the cleanup test shows toasts with
    // either one missing.
    shown = Show(nullptr, nullptr);
    EXPECT_FALSE(shown.Ok);
    EXPECT_EQ(shown.ErrorCode, 12345);
    EXPECT_TRUE(server.Records()["notifications"].empty());
    EXPECT_TRUE(EventsAfterQuiet().empty());
}

TEST_F(WinToastLibTest, KeptButtonsAreIndexedInOrderAndReportTheirArgument) {
    FakeNotificationServer server(_bus);
    ASSERT_TRUE(Initialize());
    // The null label is dropped together with its argument b. A keeps index 0 and C moves from
    // position 2 to index 1, so pressing "1" must report c.
    const Shown shown = Show(u"Cập nhật", u"Có bản mới", {u"A", nullptr, u"C"}, {u"a", u"b", u"c"});
    ASSERT_TRUE(shown.Ok);
    EXPECT_EQ(shown.ErrorCode, 0);

    const auto notification = server.WaitForNotification();
    EXPECT_EQ(notification["app_name"], "App");
    EXPECT_EQ(notification["summary"], "Cập nhật");
    EXPECT_EQ(notification["body"], "Có bản mới");
    // The body click carries the title, so lists of the actions show no blank entry.
    EXPECT_EQ(notification["actions"], nlohmann::json({"default", "Cập nhật", "0", "A", "1", "C"}));
    EXPECT_EQ(notification["hints"]["desktop-entry"], "Co.Pr.Sub");
    // -1 leaves the display time to the service.
    EXPECT_EQ(notification["expire_timeout"], -1);

    server.InvokeAction(notification["id"], "1");
    ASSERT_EQ(WaitForEvents(1), (std::vector<Event>{{1, u"c"}}));
    // The close that follows an action is no dismissal.
    EXPECT_EQ(EventsAfterQuiet().size(), 1u);
}

TEST_F(WinToastLibTest, TheServiceEventsMapToTheCallbackTexts) {
    // Act plays one service event on the shown toast, and Expected is the single callback event it
    // must lead to.
    struct Case {
        const char* Name;
        std::function<void(FakeNotificationServer&, uint32_t)> Act;
        Event Expected;
    };
    // The toast has only button 0. Key "4" therefore yields index 4 with no argument to report,
    // and the text falls back to toast_activated. Events without a button carry index -1.
    const Case cases[] = {
        {"body click",
         [](auto& s, uint32_t id) { s.InvokeAction(id, "default"); },
         {-1, u"toast_activated"}},
        {"unknown button",
         [](auto& s, uint32_t id) { s.InvokeAction(id, "4"); },
         {4, u"toast_activated"}},
        {"expiry", [](auto& s, uint32_t id) { s.Expire(id); }, {-1, u"toast_dismissed"}},
        {"closed by the user",
         [](auto& s, uint32_t id) { s.Dismiss(id); },
         {-1, u"toast_dismissed"}},
        {"service gone", [](auto& s, uint32_t) { s.Kill(); }, {-1, u"toast_failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            // SetUp runs once for the whole loop, so each case has to empty the list itself.
            std::lock_guard lock(g_mutex);
            g_events.clear();
        }
        // A new server per case starts with empty records, so the first notification found is this
        // case's own. It also replaces the one killed by the last pass, should cases be added
        // after it.
        FakeNotificationServer server(_bus);
        ASSERT_TRUE(Initialize());
        ASSERT_TRUE(Show(u"T", u"B", {u"Only"}, {u"only"}).Ok);
        c.Act(server, server.WaitForNotification()["id"]);
        EXPECT_EQ(WaitForEvents(1), std::vector<Event>{c.Expected});
        EXPECT_EQ(EventsAfterQuiet().size(), 1u);
    }
}

TEST_F(WinToastLibTest, ALostSessionBusFailsTheToastAndANewBusServesAgain) {
    {
        PrivateSessionBus first;
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", first.Address());
        FakeNotificationServer server(first);
        ASSERT_TRUE(Initialize());
        ASSERT_TRUE(Show(u"T", u"B").Ok);
        server.WaitForNotification();
        // The event is awaited inside this block, before the second Initialize, so it can only
        // stem from the lost connection.
        first.Stop();
        EXPECT_EQ(WaitForEvents(1), (std::vector<Event>{{-1, u"toast_failed"}}));
    }
    // Its records start empty, so the first notification found here is "Again" and not the toast
    // shown on the first bus.
    FakeNotificationServer server(_bus);
    ASSERT_TRUE(Initialize());  // reconnects to the bus now named
    ASSERT_TRUE(Show(u"Again", u"B").Ok);
    EXPECT_EQ(server.WaitForNotification()["summary"], "Again");
}

TEST_F(WinToastLibTest, SignalsFromAnotherPeerAreIgnored) {
    FakeNotificationServer server(_bus);
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(Show(u"T", u"B", {u"Yes"}, {u"yes"}).Ok);
    const uint32_t id = server.WaitForNotification()["id"];

    BusClient impostor(_bus.Address());
    // Path, interface, member and ID all match a real button press; only the sending connection
    // differs, so the library has to judge by the sender.
    ASSERT_GE(sd_bus_emit_signal(impostor.Bus(), "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", "ActionInvoked", "us", id, "0"),
              0);
    // Pushes the signal out before the quiet period starts; left in the send queue, it would make
    // the check below pass without testing anything.
    sd_bus_flush(impostor.Bus());
    EXPECT_TRUE(EventsAfterQuiet().empty());

    // The same press from the real service still arrives, which shows that the ignored signal did
    // not use up the toast.
    server.InvokeAction(id, "0");
    EXPECT_EQ(WaitForEvents(1), (std::vector<Event>{{0, u"yes"}}));
}

TEST_F(WinToastLibTest, ARefusedNotificationFailsWithCodeSeven) {
    FakeNotificationServer server(_bus, {"--reject"});
    // The refusing server still counts as a supported system, so the failure shows up only in the
    // toast call.
    ASSERT_TRUE(Initialize());
    const Shown shown = Show(u"T", u"B");
    EXPECT_FALSE(shown.Ok);
    EXPECT_EQ(shown.ErrorCode, 7);
}

TEST_F(WinToastLibTest, TheBodyIsEscapedForServicesThatReadMarkup) {
    // This service announces body-markup, so special characters in the body must arrive as
    // entities to be displayed literally.
    FakeNotificationServer server(_bus, {"--capabilities=actions,body,body-markup"});
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(Show(u"<b>T</b>", u"1 < 2 & <i>x</i>").Ok);
    const auto notification = server.WaitForNotification();
    EXPECT_EQ(notification["summary"], "<b>T</b>");  // summaries are never markup
    EXPECT_EQ(notification["body"], "1 &lt; 2 &amp; &lt;i&gt;x&lt;/i&gt;");
}

TEST_F(WinToastLibTest, CleanupClosesEveryShownNotificationAndSilencesThem) {
    FakeNotificationServer server(_bus);
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(Show(u"One", nullptr).Ok);
    ASSERT_TRUE(Show(nullptr, u"Two").Ok);
    const uint32_t first = server.WaitForNotification(1)["id"];
    const uint32_t second = server.WaitForNotification(2)["id"];

    WinToastLib_Cleanup();
    auto closed = server.Records()["close_calls"].get<std::vector<uint32_t>>();
    // The order in which notifications are closed is not part of the check. Sorting matches the
    // expected list as long as the server hands out rising IDs.
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<uint32_t>{first, second}));
    // Closing by cleanup must not be reported as a dismissal.
    EXPECT_TRUE(EventsAfterQuiet().empty());

    WinToastLib_Cleanup();  // nothing left to close
    EXPECT_EQ(server.Records()["close_calls"].size(), 2u);
}

}  // namespace
}  // namespace Velloran::Testing
