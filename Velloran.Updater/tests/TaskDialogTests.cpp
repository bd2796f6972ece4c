/*
 * Drives the task dialog and the WindowsDialog backend on top of it with real Qt windows. Show
 * blocks until the dialog is answered, so most tests call it on a worker thread while the test's
 * own thread pumps events, finds the window by its title and presses buttons. The answer then
 * arrives through a future, which is polled between events, never waited on while the dialog still
 * needs them. The remaining tests cover the button mapping, the logo, a call of Show on the GUI
 * thread and a dialog without a window.
 */
#include <gtest/gtest.h>

#include <QImageReader>
#include <QStyle>
#include <QTest>
#include <future>
#include <thread>

#include "UI/ProductLogo.h"
#include "UI/TaskDialog/IndirectTaskDialog.h"
#include "UI/WindowsDialog.h"
#include "support/GuiTestHelpers.h"

using namespace Velloran::Updater;
using namespace Velloran::Updater::Testing;
using namespace std::chrono_literals;

namespace {

// Runs work on a thread of its own, as the update flow does, while the test pumps events.
template <typename Work>
auto OnWorker(Work work) {
    // The async policy forces a real thread. With a deferred one, Show would not start before
    // get() was called, and no window would ever appear to wait for.
    return std::async(std::launch::async, std::move(work));
}

template <typename T>
bool Ready(std::future<T>& future) {
    // A wait of zero only asks for the state, so this can serve as a PumpUntil condition without
    // holding up the events the worker depends on.
    return future.wait_for(0ms) == std::future_status::ready;
}

// Each field gets a text of its own, so a mix-up between title, instruction and content would
// show. The title is also what the tests look the window up by.
UIOptions Options(std::vector<UIButton> buttons) {
    UIOptions options;
    options.Title = "Tiêu đề";
    options.DialogInstruction = "Hướng dẫn";
    options.DialogContent = "Nội dung";
    options.MessageText = "not shown by the dialog";
    options.Buttons = std::move(buttons);
    return options;
}

struct ButtonCase {
    const char* Name;
    // Each entry is a caption, the id to answer with and a common-button flag: 2 for Yes, 4 for
    // No, 8 for Cancel, 16 for Retry, 32 for Close.
    std::vector<UIButton> Buttons;
    QDialogButtonBox::StandardButton Press;
    std::string Expected;
    // The complete set: the test compares the number of buttons as well as each one, so an extra
    // button fails too.
    std::vector<QDialogButtonBox::StandardButton> Shown;
};

class WindowsDialogButtons : public ::testing::TestWithParam<ButtonCase> {};

// The pressed button is turned back into the id of the first entry that has its flag. In the case
// with "first" and "second", both carry flag 2, so one Yes button appears and pressing it answers
// "first".
TEST_P(WindowsDialogButtons, AnswersTheIdOfTheFirstButtonForThePressedCommonButton) {
    const ButtonCase& c = GetParam();
    WindowsDialog backend;
    auto answer = OnWorker([&] { return backend.Show(Options(c.Buttons)); });
    TaskDialogWindow* window = WaitForTaskDialog("Tiêu đề");
    ASSERT_NE(window, nullptr);
    auto* box = window->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_EQ(box->buttons().size(), static_cast<qsizetype>(c.Shown.size()));
    for (auto shown : c.Shown) {
        EXPECT_NE(box->button(shown), nullptr) << c.Name;
    }
    DialogButton(window, c.Press)->click();
    ASSERT_TRUE(PumpUntil([&] { return Ready(answer); }));
    EXPECT_EQ(answer.get(), c.Expected) << c.Name;
}

// The last case passes no buttons at all; the dialog must still show OK, as it could not be closed
// otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsDialogButtons,
    ::testing::Values(
        ButtonCase{"yes",
                   {{"Cập nhật ngay", "update_now", 2}, {"Để sau", "update_later", 4}},
                   QDialogButtonBox::Yes,
                   "update_now",
                   {QDialogButtonBox::Yes, QDialogButtonBox::No}},
        ButtonCase{"no",
                   {{"Cập nhật ngay", "update_now", 2}, {"Để sau", "update_later", 4}},
                   QDialogButtonBox::No,
                   "update_later",
                   {QDialogButtonBox::Yes, QDialogButtonBox::No}},
        ButtonCase{"retry",
                   {{"Thử lại", "try_again", 16}, {"Đóng", "close", 32}},
                   QDialogButtonBox::Retry,
                   "try_again",
                   {QDialogButtonBox::Retry, QDialogButtonBox::Close}},
        ButtonCase{"close",
                   {{"Thử lại", "try_again", 16}, {"Đóng", "close", 32}},
                   QDialogButtonBox::Close,
                   "close",
                   {QDialogButtonBox::Retry, QDialogButtonBox::Close}},
        ButtonCase{"same common button",
                   {{"A", "first", 2}, {"B", "second", 2}},
                   QDialogButtonBox::Yes,
                   "first",
                   {QDialogButtonBox::Yes}},
        ButtonCase{"no buttons", {}, QDialogButtonBox::Ok, "", {QDialogButtonBox::Ok}}),
    [](const auto& info) {
        // gtest does not allow spaces in test names, so "same common button" becomes
        // "same_common_button".
        std::string name = info.param.Name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// The left numbers are the single-bit flags, the right ones the Windows button ids: Yes is flag 2
// and id 6. A combination such as 3, which is 1 and 2 together, maps to 0 like zero, negative and
// unknown values.
TEST(WindowsDialog, MapsTheSixCommonButtonsAndNothingElse) {
    const std::vector<std::pair<int32_t, int32_t>> table{{1, 1},  {2, 6}, {4, 7}, {8, 2},  {16, 4},
                                                         {32, 8}, {0, 0}, {3, 0}, {64, 0}, {-1, 0}};
    for (const auto& [flag, id] : table) {
        EXPECT_EQ(WindowsDialog::MapCommonButtonToButtonID(flag), id) << flag;
    }
}

TEST(WindowsDialog, WithoutCancelEscapeAndCloseBoxDoNothing) {
    WindowsDialog backend;
    auto answer = OnWorker([&] {
        return backend.Show(Options({{"Yes", "update_now", 2}, {"No", "later", 4}}));
    });
    TaskDialogWindow* window = WaitForTaskDialog("Tiêu đề");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QTest::keyClick(window, Qt::Key_Escape);
    window->close();
    // Events must run for a while before the check, or a close that takes effect late would go
    // unnoticed.
    PumpFor(150ms);
    EXPECT_FALSE(Ready(answer));
    EXPECT_TRUE(window->isVisible());
    // Answering properly at the end lets Show return and the worker finish while the backend it
    // refers to still exists.
    DialogButton(window, QDialogButtonBox::No)->click();
    ASSERT_TRUE(PumpUntil([&] { return Ready(answer); }));
    EXPECT_EQ(answer.get(), "later");
}

TEST(WindowsDialog, WithCancelEscapeAnswersTheCancelButton) {
    WindowsDialog backend;
    auto answer = OnWorker([&] {
        // Flag 8 is the Cancel button. Its presence is what gives Escape a meaning, and the answer
        // is the id of that entry.
        return backend.Show(Options({{"OK", "ok", 1}, {"Hủy", "stop", 8}}));
    });
    TaskDialogWindow* window = WaitForTaskDialog("Tiêu đề");
    ASSERT_NE(window, nullptr);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(PumpUntil([&] { return Ready(answer); }));
    EXPECT_EQ(answer.get(), "stop");
}

TEST(WindowsDialog, ShowsTitleInstructionContentAndTheLogo) {
    WindowsDialog backend;
    auto answer = OnWorker([&] { return backend.Show(Options({{"OK", "ok", 1}})); });
    TaskDialogWindow* window = WaitForTaskDialog("Tiêu đề");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->findChild<QLabel*>("instructionLabel")->text(), "Hướng dẫn");
    EXPECT_EQ(ContentText(window), "Nội dung");
    // The bar is part of the window even when no progress was asked for, so it has to be hidden,
    // not absent.
    EXPECT_FALSE(ProgressBar(window)->isVisible());
    const QPixmap icon = window->findChild<QLabel*>("iconLabel")->pixmap();
    const int size = window->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    // Compares the size in logical pixels, since on a scaled display the pixmap itself has more.
    EXPECT_EQ(icon.deviceIndependentSize().toSize(), QSize(size, size));
    DialogButton(window, QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(PumpUntil([&] { return Ready(answer); }));
    EXPECT_EQ(answer.get(), "ok");
}

TEST(ProductLogo, HoldsEverySizeFrom16To512) {
    const QIcon icon = ProductLogo::Load();
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 32, 64, 128, 256, 512}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
    // Reads the resource directly, because an icon that has been loaded no longer tells which file
    // format it came from.
    QImageReader reader(QString::fromLatin1(ProductLogo::ResourcePath));
    EXPECT_EQ(reader.format(), "ico");
}

// A click without a window is dropped, not kept for later. Were it queued, the dialog would end as
// soon as it opened, which the pumping and the check before the second click would reveal.
TEST(IndirectTaskDialog, ClickBeforeTheWindowExistsHasNoEffect) {
    IndirectTaskDialog dialog;
    dialog.WindowTitle = "early click";
    dialog.ClickButton(TaskDialogButtonIds::Ok);
    auto result = OnWorker([&] { return dialog.Show(); });
    TaskDialogWindow* window = WaitForTaskDialog("early click");
    ASSERT_NE(window, nullptr);
    PumpFor(100ms);
    EXPECT_FALSE(Ready(result));
    dialog.ClickButton(TaskDialogButtonIds::Ok);
    ASSERT_TRUE(PumpUntil([&] { return Ready(result); }));
    EXPECT_EQ(result.get(), TaskDialogButtonIds::Ok);
    // The handle is cleared once Show has returned, so a finished dialog looks like one that was
    // never shown.
    EXPECT_EQ(dialog.WindowHandle(), nullptr);
}

// Unlike an early click, an early end is remembered and becomes the result of Show. It is not a
// click, so the ButtonClicked handlers stay silent.
TEST(IndirectTaskDialog, EndRequestedBeforeTheWindowExistsEndsItAtOnce) {
    IndirectTaskDialog dialog;
    dialog.WindowTitle = "early end";
    std::atomic<int> clicks{0};
    dialog.ButtonClicked.Add([&](auto&, const auto&) { ++clicks; });
    dialog.EndDialog(TaskDialogButtonIds::Close);
    auto result = OnWorker([&] { return dialog.Show(); });
    ASSERT_TRUE(PumpUntil([&] { return Ready(result); }, 5s));
    EXPECT_EQ(result.get(), TaskDialogButtonIds::Close);
    EXPECT_EQ(clicks.load(), 0);
    EXPECT_EQ(OpenTaskDialog("early end"), nullptr);
}

TEST(IndirectTaskDialog, SimulatedClickIsReportedWithItsIdAndEndsTheDialog) {
    IndirectTaskDialog dialog;
    dialog.WindowTitle = "simulated";
    dialog.CommonButtons = TDCBF_RETRY_BUTTON | TDCBF_CLOSE_BUTTON;
    std::vector<int32_t> seen;
    dialog.ButtonClicked.Add([&](IndirectTaskDialog&, const TaskDialogButtonEventArgs& args) {
        // The list needs no lock, as it is read only after both the clicking thread and Show have
        // finished.
        seen.push_back(args.ButtonId);
    });
    std::atomic<bool> created{false};
    dialog.Created.Add([&](IndirectTaskDialog& sender, const auto&) {
        created = sender.WindowHandle() != nullptr;
    });
    auto result = OnWorker([&] { return dialog.Show(); });
    ASSERT_NE(WaitForTaskDialog("simulated"), nullptr);
    EXPECT_TRUE(created.load());
    // Clicks from a third thread, neither the one inside Show nor the GUI thread, so the call has
    // to find its own way to the window.
    auto click = OnWorker([&] { dialog.ClickButton(TaskDialogButtonIds::Retry); });
    ASSERT_TRUE(PumpUntil([&] { return Ready(click); }));
    ASSERT_TRUE(PumpUntil([&] { return Ready(result); }));
    EXPECT_EQ(result.get(), TaskDialogButtonIds::Retry);
    EXPECT_EQ(seen, std::vector<int32_t>{TaskDialogButtonIds::Retry});
}

TEST(IndirectTaskDialog, ProgressAndTextsAreDrivenFromAnotherThread) {
    // The range is packed into one number, the minimum in the low 16 bits and the maximum above
    // them: 0 + 1000 * 65536 = 65,536,000.
    EXPECT_EQ(MakeProgressRangeParam(0, 1000), 1000 * 65536);
    IndirectTaskDialog dialog;
    dialog.WindowTitle = "progress";
    dialog.Flags |= TaskDialogFlags::ShowProgressBar;
    // Cancel is what lets the Escape key end the dialog further down.
    dialog.CommonButtons = TDCBF_CANCEL_BUTTON;
    auto result = OnWorker([&] { return dialog.Show(); });
    TaskDialogWindow* window = WaitForTaskDialog("progress");
    ASSERT_NE(window, nullptr);
    auto driver = OnWorker([&] {
        dialog.SetProgressBarRange(0, 1000);
        dialog.SetProgressBarState(TaskDialogProgressBarState::Normal);
        dialog.SetProgressBarPosition(250);
        dialog.SetElementText(TaskDialogElements::Content, "Đã tải xuống 1 KB / 4 KB");
    });
    // The widgets are read only once the driver has finished, and on the GUI thread, where Qt
    // requires it.
    ASSERT_TRUE(PumpUntil([&] { return Ready(driver); }));
    QProgressBar* bar = ProgressBar(window);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), 250);
    EXPECT_EQ(window->ProgressBarState(), 1);
    EXPECT_EQ(ContentText(window), "Đã tải xuống 1 KB / 4 KB");
    EXPECT_EQ(dialog.ElementText(TaskDialogElements::Content), "Đã tải xuống 1 KB / 4 KB");

    // A position beyond the range is held at the maximum: 1500 becomes 1000.
    auto beyond = OnWorker([&] { dialog.SetProgressBarPosition(1500); });
    ASSERT_TRUE(PumpUntil([&] { return Ready(beyond); }));
    EXPECT_EQ(bar->value(), 1000);

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(PumpUntil([&] { return Ready(result); }));
    EXPECT_EQ(result.get(), TaskDialogButtonIds::Cancel);
}

// No worker can be needed here: Show has to process events itself, or this thread would hang. The
// click works because Created is raised when the window already exists.
TEST(IndirectTaskDialog, ShowOnTheGuiThreadRunsItsOwnLoop) {
    IndirectTaskDialog dialog;
    dialog.WindowTitle = "gui thread";
    dialog.Created.Add([](IndirectTaskDialog& sender, const auto&) {
        sender.ClickButton(TaskDialogButtonIds::Ok);  // from inside the callback, as allowed
    });
    EXPECT_EQ(dialog.Show(), TaskDialogButtonIds::Ok);
}

// Without a window a message answers 0, but a text is still stored in the dialog object and can be
// read back.
TEST(IndirectTaskDialog, MessagesWithoutAWindowDoNothing) {
    IndirectTaskDialog dialog;
    EXPECT_EQ(dialog.SendMessage(TaskDialogMessages::SetProgressBarPos, 5, 0), 0);
    dialog.SetElementText(TaskDialogElements::MainInstruction, "kept");
    EXPECT_EQ(dialog.ElementText(TaskDialogElements::MainInstruction), "kept");
    EXPECT_EQ(dialog.WindowHandle(), nullptr);
}

}  // namespace
