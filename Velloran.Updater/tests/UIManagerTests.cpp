/*
 * Tests the choice UIManager makes between a primary notification back end and a dialog fallback,
 * and the progress dialog shown during a download. Scripted back ends return prepared answers
 * after set delays and record the requests they get, so a test can tell which one was asked.
 * UIManager is used through static calls, so installed back ends would outlive a test if the
 * fixture did not reset them. The progress tests open a real window, change two values that the
 * dialog reads through callbacks, and pump events until the window shows the result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "UI/TaskDialog/IndirectTaskDialog.h"
#include "UI/UIManager.h"
#include "support/GuiTestHelpers.h"
#include "support/ScriptedBackend.h"

using namespace Velloran::Updater;
using namespace Velloran::Updater::Testing;
using namespace std::chrono_literals;
using Step = ScriptedBackend::Step;

namespace {

class UIManagerShow : public ::testing::Test {
protected:
    void Install(std::vector<Step> primary, std::vector<Step> fallback) {
        auto p = std::make_unique<ScriptedBackend>(std::move(primary));
        auto f = std::make_unique<ScriptedBackend>(std::move(fallback));
        // The raw pointers are taken before the moves, which leave p and f empty. They stay usable
        // only while UIManager holds these back ends, so not after TearDown or a second
        // SetBackends.
        _primary = p.get();
        _fallback = f.get();
        UIManager::SetBackends(std::move(p), std::move(f));
    }
    void TearDown() override { UIManager::ResetBackends(); }

    UIOptions Request() {
        UIOptions options;
        options.Title = "t";
        options.DialogInstruction = "i";
        options.Buttons = {{"Yes", "update_now", 2}};
        return options;
    }

    ScriptedBackend* _primary = nullptr;
    ScriptedBackend* _fallback = nullptr;
};

struct FallbackCase {
    const char* Name;
    Step Primary;
    std::string Expected;
    size_t FallbackCalls;
};

class UIManagerFallback : public UIManagerShow,
                          public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(UIManagerFallback, FollowsTheUnseenNotificationRules) {
    const FallbackCase& c = GetParam();
    // No primary step answers "from_dialog", so that result proves the fallback was the one that
    // replied.
    Install({c.Primary}, {{"from_dialog"}});
    EXPECT_EQ(UIManager::Show(Request()), c.Expected);
    // Has to stop the test on a mismatch, because the next check indexes the first recorded
    // request.
    ASSERT_EQ(_fallback->RequestsCopy().size(), c.FallbackCalls);
    if (c.FallbackCalls > 0) {
        EXPECT_EQ(_fallback->RequestsCopy()[0].DialogInstruction, "i");  // the same request
    }
}

// The delays bracket the limit for an unseen notification: a close or dismissal at 100 ms goes on
// to the dialog, while one at 300 or 400 ms stands. A button press after 50 ms and an empty answer
// are returned as they are, so speed alone does not trigger the fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, UIManagerFallback,
    ::testing::Values(
        FallbackCase{"dismissed_after_100ms", {"toast_dismissed", 100ms}, "from_dialog", 1},
        FallbackCase{"closed_after_100ms", {"closed", 100ms}, "from_dialog", 1},
        FallbackCase{"closed_after_400ms", {"closed", 400ms}, "closed", 0},
        FallbackCase{"dismissed_after_300ms", {"toast_dismissed", 300ms}, "toast_dismissed", 0},
        FallbackCase{"failed", {"toast_failed"}, "from_dialog", 1},
        FallbackCase{"button_after_50ms", {"update_now", 50ms}, "update_now", 0},
        FallbackCase{"activated_at_once", {"toast_activated"}, "toast_activated", 0},
        FallbackCase{"empty_answer", {""}, "", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UIManagerShow, FailedNotificationTakesTheDialogsEmptyAnswer) {
    Install({{"toast_failed"}}, {{""}});
    EXPECT_EQ(UIManager::Show(Request()), "");
}

// The dialog needs 200 ms of its own, but 100 + 200 = 300 ms have passed since the first show, an
// age at which the table above lets a dismissal stand.
TEST_F(UIManagerShow, TheRuleCountsFromTheFirstShow) {
    // The dialog's own answer "closed" comes 300 ms after the start: no further dialog.
    Install({{"toast_dismissed", 100ms}}, {{"closed", 200ms}});
    EXPECT_EQ(UIManager::Show(Request()), "closed");
    EXPECT_EQ(_fallback->RequestsCopy().size(), 1u);
}

TEST_F(UIManagerShow, BackEndFailuresReachTheCaller) {
    // The third member of the step makes the back end throw. Unlike the answer "toast_failed", an
    // exception does not lead to the dialog.
    Install({{"", 0ms, true}}, {});
    EXPECT_THROW(UIManager::Show(Request()), std::runtime_error);
    EXPECT_TRUE(_fallback->RequestsCopy().empty());
}

TEST_F(UIManagerShow, WithoutPrimaryTheDialogAnswersDirectly) {
    // Built by hand because Install creates both back ends, and here the primary must be null.
    // Initialize and Cleanup have to skip the null one too.
    auto f = std::make_unique<ScriptedBackend>(std::vector<Step>{{"update_now"}});
    ScriptedBackend* fallback = f.get();
    UIManager::SetBackends(nullptr, std::move(f));
    EXPECT_EQ(UIManager::Show(Request()), "update_now");
    UIManager::Initialize();
    UIManager::Cleanup();
    EXPECT_EQ(fallback->Initialized, 1);
    EXPECT_EQ(fallback->CleanedUp, 1);
}

TEST_F(UIManagerShow, InitializeAndCleanupReachBothBackEnds) {
    Install({}, {});
    UIManager::Initialize();
    UIManager::Cleanup();
    EXPECT_EQ(_primary->Initialized, 1);
    EXPECT_EQ(_fallback->Initialized, 1);
    EXPECT_EQ(_primary->CleanedUp, 1);
    EXPECT_EQ(_fallback->CleanedUp, 1);
}

// The progress dialog, driven through its readers as the download drives it.
class ProgressDialog : public ::testing::Test {
protected:
    // The callbacks passed in Open capture this fixture, so no progress thread may be left when
    // its members are destroyed.
    void TearDown() override {
        _finished = true;
        EXPECT_TRUE(PumpUntil([] { return UIManager::ActiveProgressThreads() == 0; }));
    }

    void Open(int64_t total) {
        UIManager::ShowUpdateProgressDialog(
            "2.0.0", total,
            [this](const std::string& answer) {
                std::lock_guard lock(_mutex);
                _clicks.push_back(answer);
            },
            [this] { return _finished.load(); }, [this] { return _downloaded.load(); });
    }

    std::vector<std::string> Clicks() {
        std::lock_guard lock(_mutex);
        return _clicks;
    }

    // Atomic, because the test writes these two values while the progress dialog's readers may
    // load them on another thread.
    std::atomic<bool> _finished{false};
    std::atomic<int64_t> _downloaded{0};
    std::mutex _mutex;
    std::vector<std::string> _clicks;
};

const QString ProgressTitle = QString::fromUtf8("Tiến trình cập nhật");

TEST_F(ProgressDialog, RefreshesTextAndBarThenClosesWithoutReportingTheClose) {
    // 3172 bytes is not a whole number of KB, so the expected "3 KB" also shows that the text
    // rounds down.
    _downloaded = 3 * 1024 + 100;
    Open(10 * 1024);
    TaskDialogWindow* window = WaitForTaskDialog(ProgressTitle);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->findChild<QLabel*>("instructionLabel")->text(),
              QString::fromUtf8("Đang tải bản cập nhật 2.0.0..."));
    // This is the text before the first refresh; it must be read before events are pumped again.
    EXPECT_EQ(ContentText(window), QString::fromUtf8("Đang tải xuống bản cập nhật..."));
    EXPECT_EQ(ProgressBar(window)->maximum(), 1000);
    EXPECT_NE(DialogButton(window, QDialogButtonBox::Cancel), nullptr);
    ASSERT_TRUE(PumpUntil(
        [&] { return ContentText(window) == QString::fromUtf8("Đã tải xuống 3 KB / 10 KB"); }));
    EXPECT_EQ(ProgressBar(window)->value(), 309);  // 3172 * 1000 / 10240
    _finished = true;
    ASSERT_TRUE(PumpUntil([&] { return OpenTaskDialog(ProgressTitle) == nullptr; }, 3s));
    EXPECT_TRUE(Clicks().empty());
}

// 5000 / 1024 is 4.88, shown as 4 KB. A total of -1 is shown as 0 KB and must not be used as a
// divisor for the bar.
TEST_F(ProgressDialog, UnknownTotalKeepsTheBarAtZero) {
    _downloaded = 5000;
    Open(-1);
    TaskDialogWindow* window = WaitForTaskDialog(ProgressTitle);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil(
        [&] { return ContentText(window) == QString::fromUtf8("Đã tải xuống 4 KB / 0 KB"); }));
    EXPECT_EQ(ProgressBar(window)->value(), 0);
}

// 4096 of 2048 bytes would give 2000 on a bar that ends at 1000, so the value has to be capped.
TEST_F(ProgressDialog, MoreThanAnnouncedShowsAFullBar) {
    _downloaded = 4096;
    Open(2048);
    TaskDialogWindow* window = WaitForTaskDialog(ProgressTitle);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return ProgressBar(window)->value() == 1000; }));
}

TEST_F(ProgressDialog, CancelReportsCancelled) {
    Open(1000);
    TaskDialogWindow* window = WaitForTaskDialog(ProgressTitle);
    ASSERT_NE(window, nullptr);
    DialogButton(window, QDialogButtonBox::Cancel)->click();
    ASSERT_TRUE(PumpUntil([&] { return !Clicks().empty(); }));
    // Compares the whole list, so a second report for the same click would fail too.
    EXPECT_EQ(Clicks(), std::vector<std::string>{"cancelled"});
    EXPECT_EQ(OpenTaskDialog(ProgressTitle), nullptr);
}

TEST_F(ProgressDialog, AlreadyFinishedClosesAtOnce) {
    _finished = true;
    Open(1000);
    // Whether or not the window got to open, it must not stay open.
    ASSERT_TRUE(PumpUntil([] { return UIManager::ActiveProgressThreads() == 0; }, 3s));
    EXPECT_EQ(OpenTaskDialog(ProgressTitle), nullptr);
    EXPECT_TRUE(Clicks().empty());
}

}  // namespace
