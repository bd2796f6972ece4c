/*
 * Runs the tray balloon against a real X server and tray program, with xdotool making the clicks.
 * The test thread is also the GUI thread, so a request usually runs through std::async while the
 * test pumps Qt events until the balloon or the answer appears. Tests that click use a 20-second
 * display time, and those that wait for the balloon to expire use 700 ms. The tray is started per
 * test, since its absence is a case of its own.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "UI/Toasts/Windows7TrayBalloon.h"
#include "UI/UIManager.h"
#include "Update/UpdateManager.h"
#include "common/Process.h"
#include "native/toast/tests/support/PrivateXServer.h"
#include "support/GuiTestHelpers.h"
#include "support/ScriptedBackend.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Updater {
namespace {

using namespace std::chrono_literals;
using Testing::PumpUntil;

// An X server of the tests' own with trayer as its XEmbed system tray. No session bus, so
// Qt uses the XEmbed tray and draws the balloons itself.
class TrayBalloonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server has to run and the environment has to be set before QApplication is built,
        // because Qt picks its platform and opens the display in that constructor.
        s_x = std::make_unique<Velloran::Testing::PrivateXServer>();
        setenv("DISPLAY", s_x->Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS",
               ("unix:path=" + (Velloran::Testing::TestRoot() / "no-bus").string()).c_str(), 1);
        // Static, because QApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "updater_tray_tests";
        static char* argv[] = {name, nullptr};
        s_app = std::make_unique<QApplication>(argc, argv);
    }

    static void TearDownTestSuite() {
        // The application goes first, as it still holds a connection to the X server.
        s_app.reset();
        s_x.reset();
    }

    void TearDown() override {
        // The back-end is destroyed while the application and the tray still run, so its icon is
        // removed in the normal way.
        _balloon.reset();
        UIManager::ResetBackends();
        StopTray();
    }

    void StartTray() {
        ProcessStartInfo info;
        info.Argv = {"/usr/bin/trayer", "--edge",   "top",     "--align", "right",
                     "--widthtype",     "pixel",    "--width", "120",     "--heighttype",
                     "pixel",           "--height", "28"};
        _tray = std::make_unique<Process>(Process::Start(info));
        // Qt learns of the tray through X events, so the wait has to pump them; a started process
        // alone does not mean a usable tray.
        ASSERT_TRUE(PumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    }

    void StopTray() {
        if (_tray) {
            _tray->Kill(SIGTERM);
            _tray->WaitForExit(5000);
            _tray.reset();
            // Waits until Qt has noticed the loss as well. Otherwise a StartTray right afterwards
            // could take the old tray's state for the new one's.
            ASSERT_TRUE(PumpUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
        }
    }

    static QWidget* TopLevel(const char* className) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Compared by name because these widget classes are private to Qt and cannot be named
            // in a cast. Hidden widgets do not count.
            if (widget->isVisible() && qstrcmp(widget->metaObject()->className(), className) == 0) {
                return widget;
            }
        }
        return nullptr;
    }

    // The icon's window sits inside a tray's window rather than on the desktop.
    static bool IconIsInATray() {
        QWidget* icon = TopLevel("QSystemTrayIconSys");
        if (icon == nullptr) {
            return false;
        }
        const auto info = Velloran::Testing::RunProcess(
            {"/usr/bin/xwininfo", "-id", std::to_string(icon->winId()), "-children"});
        // Takes the ten characters after a label, which may include some text after a short id.
        // Both fields are cut alike, so an icon directly on the desktop still compares equal. A
        // missing label gives an empty string, and an empty parent counts as not in a tray.
        const auto field = [&](const std::string& name) {
            const auto at = info.Stdout.find(name);
            return at == std::string::npos ? std::string()
                                           : info.Stdout.substr(at + name.size(), 10);
        };
        const std::string parent = field("Parent window id: ");
        return !parent.empty() && parent != field("Root window id: ");
    }

    std::future<std::string> ShowAsync(const UIOptions& options) {
        // The options are copied into the task, so a temporary may be passed. Show needs the GUI
        // thread for its balloon, which is why it runs elsewhere while the test pumps events.
        return std::async(std::launch::async, [this, options] { return _balloon->Show(options); });
    }

    static std::string Await(std::future<std::string>& answer) {
        // Polls with a zero wait instead of blocking in get, which would stop the event handling
        // that Show depends on.
        if (!PumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; })) {
            ADD_FAILURE() << "Show did not return";
            return "<no answer>";
        }
        return answer.get();
    }

    static inline std::unique_ptr<Velloran::Testing::PrivateXServer> s_x;
    static inline std::unique_ptr<QApplication> s_app;
    std::unique_ptr<Process> _tray;
    std::unique_ptr<Windows7TrayBalloon> _balloon;
};

// TopLevel is protected in the fixture; the using declaration makes it public here for the free
// function BalloonText.
struct TrayBalloonTestAccess : TrayBalloonTest {
    using TrayBalloonTest::TopLevel;
};

// Carries a button although a balloon cannot show one, because the same request also serves the
// dialog fallback.
UIOptions Prompt(std::string title = "Có bản cập nhật mới") {
    UIOptions options;
    options.Title = std::move(title);
    options.MessageText = "Phiên bản v1.0.2 đã sẵn sàng.";
    options.DialogInstruction = "Có bản cập nhật mới";
    options.Buttons = {{"Cập nhật ngay", "update_now", 2}};
    return options;
}

TEST_F(TrayBalloonTest, ShowBeforeInitializeThrowsAndCleanupDoesNothing) {
    _balloon = std::make_unique<Windows7TrayBalloon>();
    // Cleanup must return at once here, with no tray and no icon to remove.
    _balloon->Cleanup();
    try {
        // Can be called directly on the test thread, since it throws before anything waits.
        _balloon->Show(Prompt());
        FAIL() << "no failure";
    } catch (const std::logic_error& failure) {
        EXPECT_STREQ(failure.what(), "Windows7TrayBalloon is not initialized.");
    }
}

TEST_F(TrayBalloonTest, AClickedBalloonAnswersBodyClicked) {
    StartTray();
    // Long enough that the display time does not run out during the checks and the click, which
    // would answer "closed".
    _balloon = std::make_unique<Windows7TrayBalloon>(20000);
    _balloon->Initialize();
    ASSERT_TRUE(PumpUntil(IconIsInATray));
    EXPECT_EQ(_balloon->Tray()->Icon()->toolTip(), "Brennic Velloran Updater");

    // 100 characters go in and exactly 63 are expected back, which is MaxTitleLength. The message
    // is under its limit and must arrive whole.
    const std::string longTitle(100, 'T');
    auto answer = ShowAsync(Prompt(longTitle));
    ASSERT_TRUE(PumpUntil([] { return TopLevel("QBalloonTip") != nullptr; }));
    QWidget* balloon = TopLevel("QBalloonTip");
    QStringList texts;
    for (const QLabel* label : balloon->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QString(63, 'T'))) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains("Phiên bản v1.0.2 đã sẵn sàng."));

    Testing::PumpFor(300ms);  // let the balloon settle where it is drawn
    const QRect area = balloon->geometry();
    // Aims at the body and away from the close button at the top: 20 pixels from the left edge and
    // two thirds down, so 60 pixels down for a balloon 90 high.
    const auto click = Velloran::Testing::RunProcess(
        {"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(area.left() + 20),
         std::to_string(area.top() + area.height() * 2 / 3), "click", "1"});
    ASSERT_EQ(click.ExitCode, 0) << click.Stderr;
    EXPECT_EQ(Await(answer), "body_clicked");
}

// What the balloon says, as a user reads it, and a screenshot for the eye
// (VELLORAN_SCREENSHOT_DIR keeps it).
QString BalloonText() {
    QWidget* balloon = TrayBalloonTestAccess::TopLevel("QBalloonTip");
    QStringList texts;
    for (const QLabel* label : balloon->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts.join("\n");
}

TEST_F(TrayBalloonTest, TheUpdaterPromptsOnABalloonSayToClickIt) {
    StartTray();
    // The scripted fallback gets no steps, as a click on the balloon should settle each prompt
    // without the dialog.
    UIManager::SetBackends(std::make_unique<Windows7TrayBalloon>(20000),
                           std::make_unique<Testing::ScriptedBackend>());
    UIManager::Initialize();
    // The calls are stored as functions so that the loop can start each one on a background thread
    // only when its turn comes.
    const struct {
        std::function<std::string()> Show;
        const char* Instruction;
        const char* Shot;
    } prompts[] = {
        {[] { return UpdateManager::ShowUpdateAvailable("1.0.2", "Sửa lỗi ký số"); },
         "Nhấn vào thông báo này để tải về.", "balloon-update.png"},
        {[] { return UpdateManager::ShowTryAgain(); }, "Nhấn vào thông báo này để thử lại.",
         "balloon-try-again.png"},
    };
    for (const auto& prompt : prompts) {
        SCOPED_TRACE(prompt.Instruction);
        auto answer = std::async(std::launch::async, prompt.Show);
        ASSERT_TRUE(PumpUntil([] { return TopLevel("QBalloonTip") != nullptr; }));
        Testing::PumpFor(300ms);
        const QString text = BalloonText();
        // A balloon has no buttons, so its text must say that a click on it downloads or tries
        // again. The question "Bạn có muốn" (do you want) and the plain request "Vui lòng thử lại"
        // (please try again) must not appear.
        EXPECT_TRUE(text.contains(QString::fromUtf8(prompt.Instruction))) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8("Bạn có muốn"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8("Vui lòng thử lại"))) << text.toStdString();
        if (const char* dir = std::getenv("VELLORAN_SCREENSHOT_DIR")) {
            Velloran::Testing::RunProcess({"/usr/bin/import", "-window", "root",
                                           (std::filesystem::path(dir) / prompt.Shot).string()});
        }
        const QRect area = TopLevel("QBalloonTip")->geometry();
        const auto click = Velloran::Testing::RunProcess(
            {"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(area.left() + 20),
             std::to_string(area.top() + area.height() * 2 / 3), "click", "1"});
        ASSERT_EQ(click.ExitCode, 0) << click.Stderr;
        EXPECT_EQ(Await(answer), "body_clicked");
        // The old balloon has to be gone before the next round, or that round would find it and
        // read the wrong text.
        ASSERT_TRUE(PumpUntil([] { return TopLevel("QBalloonTip") == nullptr; }));
    }
    UIManager::Cleanup();
}

TEST_F(TrayBalloonTest, ClosingTheBalloonAnswersClosedAtOnce) {
    StartTray();
    _balloon = std::make_unique<Windows7TrayBalloon>(20000);
    _balloon->Initialize();
    auto answer = ShowAsync(Prompt());
    ASSERT_TRUE(PumpUntil([] { return TopLevel("QBalloonTip") != nullptr; }));
    Testing::PumpFor(300ms);
    QWidget* balloon = TopLevel("QBalloonTip");
    const auto buttons = balloon->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 1);  // its close button
    // xdotool moves the pointer in screen coordinates, so the button's centre is mapped out of its
    // widget.
    const QPoint centre = buttons.front()->mapToGlobal(buttons.front()->rect().center());
    const auto start = std::chrono::steady_clock::now();
    const auto click = Velloran::Testing::RunProcess({"/usr/bin/xdotool", "mousemove", "--sync",
                                                      std::to_string(centre.x()),
                                                      std::to_string(centre.y()), "click", "1"});
    ASSERT_EQ(click.ExitCode, 0) << click.Stderr;
    const auto ready = [&] { return answer.wait_for(0s) == std::future_status::ready; };
    // The first wait checks that the close is reported promptly. The second is longer than the
    // 20-second display time, so after a failure the request can still end by the timer and the
    // future can be read.
    EXPECT_TRUE(PumpUntil(ready, 3s)) << "the closed balloon was not reported";
    ASSERT_TRUE(PumpUntil(ready, 30s));  // else only its display time ends the wait
    EXPECT_EQ(answer.get(), "closed");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(TrayBalloonTest, ABalloonLeftAloneAnswersClosedAfterItsDisplayTime) {
    StartTray();
    _balloon = std::make_unique<Windows7TrayBalloon>(700);
    _balloon->Initialize();
    // Taken before the request starts, so the measured time covers the whole display time. The
    // lower bound relies on the precise timer: one that fired 5 % early would end after 665 ms and
    // fail.
    const auto start = std::chrono::steady_clock::now();
    auto answer = ShowAsync(Prompt());
    EXPECT_EQ(Await(answer), "closed");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
    // Also when asked on the GUI thread itself, which keeps serving events meanwhile.
    EXPECT_EQ(_balloon->Show(Prompt()), "closed");
}

TEST_F(TrayBalloonTest, WithoutATrayTheDialogIsShownInstead) {
    // No tray is started, so ShowBalloonTip returns false, the balloon answers "closed" without
    // waiting, and the manager turns to the scripted dialog.
    auto tray = std::make_unique<Windows7TrayBalloon>();
    auto fallback = std::make_unique<Testing::ScriptedBackend>(
        std::vector<Testing::ScriptedBackend::Step>{{"update_now"}});
    // A plain pointer kept for the check below, because ownership moves to UIManager.
    auto* dialog = fallback.get();
    UIManager::SetBackends(std::move(tray), std::move(fallback));
    UIManager::Initialize();
    auto answer = std::async(std::launch::async, [] { return UIManager::Show(Prompt()); });
    EXPECT_EQ(Await(answer), "update_now");
    // Exactly one request shows that the dialog was asked once, and the missing balloon widget
    // shows that nothing was drawn first.
    ASSERT_EQ(dialog->RequestsCopy().size(), 1u);
    EXPECT_EQ(TopLevel("QBalloonTip"), nullptr);
    UIManager::Cleanup();
}

TEST_F(TrayBalloonTest, TheIconReturnsWhenTheTrayStartsAgain) {
    StartTray();
    _balloon = std::make_unique<Windows7TrayBalloon>(700);
    _balloon->Initialize();
    ASSERT_TRUE(PumpUntil(IconIsInATray));
    // The same back-end lives through the restart and is not initialised again, so the icon's
    // return is Qt's own doing.
    StopTray();
    StartTray();
    EXPECT_TRUE(PumpUntil(IconIsInATray));
    auto answer = ShowAsync(Prompt());
    EXPECT_EQ(Await(answer), "closed");  // the balloon works on the new tray
}

}  // namespace
}  // namespace Velloran::Updater
