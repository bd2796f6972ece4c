// Against a real notification daemon (dunst) under a private X server and bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/Process.h"
#include "native/toast/WinToastLib.h"
#include "native/toast/tests/support/FakeNotificationServer.h"
#include "native/toast/tests/support/PrivateSessionBus.h"
#include "native/toast/tests/support/PrivateXServer.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Testing {
namespace {

using namespace std::chrono_literals;

// Both programs are needed: one is the daemon under test, the other plays the user. Each test
// skips itself when either is missing.
constexpr const char* Dunst = "/usr/bin/dunst";
constexpr const char* Dunstctl = "/usr/bin/dunstctl";

// Guards g_events, which the callback fills on a thread of the notification layer while the test
// thread reads it. The list is never emptied, so positions in it count from the start of the
// process, not of a test.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<std::pair<int32_t, std::u16string>> g_events;

// The text is copied into the list under the lock, because the pointer is valid only during the
// call.
void Record(int32_t index, const char16_t* text) {
    std::lock_guard lock(g_mutex);
    g_events.emplace_back(index, text);
    g_changed.notify_all();
}

std::u16string WaitForText(size_t count) {
    std::unique_lock lock(g_mutex);
    g_changed.wait_for(lock, 10s, [&] { return g_events.size() >= count; });
    return g_events.size() >= count ? g_events[count - 1].second : u"<none>";
}

// Asks the bus itself who owns the name, so the question does not depend on the notification
// service answering. A failed call leaves `owned` at 0 and counts as no owner; the unref accepts
// the null reply of that case.
bool ServiceHasOwner(BusClient& client) {
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int r = sd_bus_call_method(client.Bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                     "org.freedesktop.Notifications");
    if (r >= 0) {
        sd_bus_message_read(reply, "b", &owned);
    }
    sd_bus_message_unref(reply);
    return owned != 0;
}

// dunst on a private X server and session bus, ended with the test.
struct RunningDunst {
    // Members are initialised in the order of their declaration, so the X server and the bus are
    // already running when Env and Daemon take their addresses.
    explicit RunningDunst(const std::vector<std::string>& arguments)
        : Env{"DBUS_SESSION_BUS_ADDRESS=" + Bus.Address(), "DISPLAY=" + X.Display()},
          Daemon(Start(arguments, Bus, X)) {}
    ~RunningDunst() {
        // Runs before the members are destroyed, so the daemon ends while its X server and bus
        // still exist.
        Daemon.Kill(SIGTERM);
        Daemon.WaitForExit(5000);
    }
    // Whether dunst has taken the notification service's name within 10 s.
    bool Started() {
        BusClient client(Bus.Address());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!ServiceHasOwner(client) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        // Asks once more after the loop, so a name taken just as the deadline passed still counts.
        return ServiceHasOwner(client);
    }

    // Whether dunst shows `count` notifications on screen within 10 s.
    bool Displays(int count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The tool gets Env so that it reaches the private bus. The number must match exactly;
            // while it is lower or higher, or the tool fails, polling goes on.
            const auto shown = RunProcess({Dunstctl, "count", "displayed"}, {}, 10, Env);
            if (shown.ExitCode == 0 && std::atoi(shown.Stdout.c_str()) == count) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Static, with the bus and X server passed in, because it runs while the object is still being
    // constructed.
    static Process Start(const std::vector<std::string>& arguments, PrivateSessionBus& bus,
                         PrivateXServer& x) {
        ProcessStartInfo info;
        info.Argv = {Dunst};
        info.Argv.insert(info.Argv.end(), arguments.begin(), arguments.end());
        info.Environment = bus.Environment({"DISPLAY=" + x.Display()});
        return Process::Start(info);
    }

    // Declared in the order they start.
    PrivateXServer X;
    PrivateSessionBus Bus;
    // The toast library runs inside the test process, so that process needs the private address
    // too; Env only reaches the programs started from here. It must stay below Bus, whose address
    // it reads.
    ScopedEnv Address{"DBUS_SESSION_BUS_ADDRESS", Bus.Address()};
    const std::vector<std::string> Env;
    Process Daemon;
};

TEST(DunstSmokeTest, ButtonsAndDismissalWorkWithARealDaemon) {
    if (!std::filesystem::exists(Dunst) || !std::filesystem::exists(Dunstctl)) {
        GTEST_SKIP() << "dunst is not installed";
    }
    RunningDunst dunst({});
    ASSERT_TRUE(dunst.Started()) << "dunst did not start";
    const std::vector<std::string>& env = dunst.Env;

    char error[256] = "";
    ASSERT_TRUE(WinToastLib_Initialize(u"App", u"Co", u"Pr", u"Smoke", u"", error)) << error;
    const char16_t* labels[] = {u"Update now", u"Later"};
    const char16_t* arguments[] = {u"update_now", u"update_later"};
    // Starts at a value that is not a success code, so the 0 expected below proves that the call
    // wrote it.
    int32_t code = -1;
    ASSERT_TRUE(WinToastLib_ShowToast(u"Title", u"Body", labels, arguments, 2, &Record, &code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(dunst.Displays(1)) << "dunst does not show the notification";
    ASSERT_EQ(RunProcess({Dunstctl, "action", "0"}, {}, 10, env).ExitCode, 0);
    EXPECT_EQ(WaitForText(1), u"toast_activated");  // dunst's action is the body's default

    // A count of 0 goes with null arrays, and a null body is accepted because the title is
    // present.
    ASSERT_TRUE(WinToastLib_ShowToast(u"Second", nullptr, nullptr, nullptr, 0, &Record, &code));
    ASSERT_TRUE(dunst.Displays(2)) << "dunst does not show both notifications";
    // dunst keeps a notification on screen after its action: closing both reports only the
    // second, which nobody acted on.
    ASSERT_EQ(RunProcess({Dunstctl, "close-all"}, {}, 10, env).ExitCode, 0);
    EXPECT_EQ(WaitForText(2), u"toast_dismissed");
    // Leaves time for a surplus event, such as a dismissal of the first notification, to arrive
    // before the events are counted.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard lock(g_mutex);
        EXPECT_EQ(g_events.size(), 2u);
    }

    WinToastLib_Cleanup();
}

// dunst's context menu lists every action by its label: the body click must not be a blank
// line there. Its menu program is replaced by one that writes down what it was offered.
TEST(DunstSmokeTest, TheContextMenuNamesEveryAction) {
    if (!std::filesystem::exists(Dunst) || !std::filesystem::exists(Dunstctl)) {
        GTEST_SKIP() << "dunst is not installed";
    }
    TempDir dir("dunst");
    const auto menu = dir / "menu.txt";
    // The script writes to a temporary name and renames it when done. The test polls for menu.txt,
    // so once that file exists its content is complete.
    WriteExecutable(dir / "menu.sh", "#!/bin/sh\ncat > '" + (dir / "menu.tmp").string() +
                                         "'\nmv '" + (dir / "menu.tmp").string() + "' '" +
                                         menu.string() + "'\n");
    WriteFile(dir / "dunstrc", "[global]\n    dmenu = " + (dir / "menu.sh").string() + "\n");
    RunningDunst dunst({"-config", (dir / "dunstrc").string()});
    ASSERT_TRUE(dunst.Started()) << "dunst did not start";
    const std::vector<std::string>& env = dunst.Env;

    ASSERT_TRUE(WinToastLib_Initialize(u"App", u"Co", u"Pr", u"Menu", u"", nullptr));
    const char16_t* labels[] = {u"Cập nhật ngay", u"Để sau"};
    const char16_t* arguments[] = {u"update_now", u"update_later"};
    int32_t code = -1;
    ASSERT_TRUE(WinToastLib_ShowToast(u"Cập nhật Brennic Velloran", u"Đã có phiên bản mới.", labels,
                                      arguments, 2, &Record, &code));
    ASSERT_TRUE(dunst.Displays(1)) << "dunst does not show the notification";
    // A screenshot is taken only when the variable names a folder; its outcome is not checked and
    // cannot fail the test.
    if (const char* shots = std::getenv("VELLORAN_SCREENSHOT_DIR")) {
        RunProcess({"/usr/bin/import", "-display", dunst.X.Display(), "-window", "root",
                    (std::filesystem::path(shots) / "dunst-notification.png").string()});
    }
    ASSERT_EQ(RunProcess({Dunstctl, "context"}, {}, 10, env).ExitCode, 0);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(menu) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    const std::string offered = ReadFile(menu);
    // Each offered line has the label between '#' and a space. The trailing space in the search
    // marks the label's end, so a longer label that merely begins alike does not match. The title
    // is among the labels because the body click is an action too.
    EXPECT_NE(offered.find("#Cập nhật Brennic Velloran "), std::string::npos) << offered;
    EXPECT_NE(offered.find("#Cập nhật ngay "), std::string::npos) << offered;
    EXPECT_NE(offered.find("#Để sau "), std::string::npos) << offered;
    EXPECT_EQ(offered.find("# "), std::string::npos) << offered;  // no blank label

    WinToastLib_Cleanup();
}

}  // namespace
}  // namespace Velloran::Testing
