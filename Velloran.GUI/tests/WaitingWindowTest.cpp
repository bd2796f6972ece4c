// The waiting window's guarded close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/PinDialog.h"
#include "Velloran.GUI/WaitingWindow.h"
#include "tests/support/TestSupport.h"

using Velloran::Gui::WaitingWindow;

namespace {

// Looks through all top-level widgets of the application, so a box counts whoever opened it.
// Hidden boxes are skipped, because a closed one can exist until its deferred deletion has run.
int VisibleMessageBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) {
            ++count;
        }
    }
    return count;
}

// Checks the open question and clicks one of its buttons. The ASSERT lines return from this helper
// only, so the calling test goes on after such a failure.
void Answer(WaitingWindow& window, QMessageBox::StandardButton button) {
    QMessageBox* box = window.ConfirmationBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Xác nhận huỷ"));
    EXPECT_EQ(box->text(), QStringLiteral("Bạn có chắc chắn muốn huỷ?"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    box->button(button)->click();
    // Lets work that the click has queued, such as deferred closing, finish before the test looks
    // at the window.
    QApplication::processEvents();
}

class WaitingWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        _window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&_window));
    }
    void TearDown() override {
        // Without this permission close() would open the question again and leave the window
        // standing.
        _window.SetCloseAllowed(true);
        _window.close();
        QApplication::processEvents();
    }

    WaitingWindow _window;
    // Declared after the window, so it is built when the window exists and destroyed before it.
    QSignalSpy _cancelRequested{&_window, &WaitingWindow::CancelRequested};
};

}  // namespace

TEST_F(WaitingWindowTest, LooksAsDescribed) {
    EXPECT_EQ(_window.windowTitle(), QStringLiteral("Đang xử lý"));
    EXPECT_EQ(_window.size(), QSize(400, 250));
    EXPECT_EQ(_window.btnCancel()->text(), QStringLiteral("Huỷ"));
    // pixelSize() gives -1 for a font whose size was set in points, so this also checks the unit.
    EXPECT_EQ(_window.btnCancel()->font().pixelSize(), 18) << "pixels, not points";
    const auto* message = _window.findChild<QLabel*>(QStringLiteral("lblMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->font().pixelSize(), 20);
    EXPECT_FALSE(_window.CloseAllowed());
}

TEST_F(WaitingWindowTest, CancelThenNoKeepsTheWindowAndTheSigning) {
    _window.btnCancel()->click();
    // click() has already returned here, so the question is shown without blocking the caller. The
    // tests depend on this to answer it in their next step.
    EXPECT_TRUE(_window.isVisible()) << "the close waits for the answer";
    Answer(_window, QMessageBox::No);

    EXPECT_TRUE(_window.isVisible());
    // No signal has been sent, so whoever runs the signing is not told to stop.
    EXPECT_EQ(_cancelRequested.count(), 0);
    EXPECT_EQ(VisibleMessageBoxes(), 0);
}

TEST_F(WaitingWindowTest, CancelThenYesRequestsCancelOnceAndClosesWithoutAskingAgain) {
    _window.btnCancel()->click();
    Answer(_window, QMessageBox::Yes);

    // Yes has two effects: the signal goes out exactly once, and closing becomes allowed. The
    // close that follows therefore passes the guard without a new question.
    EXPECT_EQ(_cancelRequested.count(), 1);
    EXPECT_FALSE(_window.isVisible());
    EXPECT_TRUE(_window.CloseAllowed());
    EXPECT_EQ(VisibleMessageBoxes(), 0) << "no second question";
}

TEST_F(WaitingWindowTest, CloseBoxBehavesLikeCancel) {
    // QWidget::close() returns false when the close event was refused, which is how the guard
    // holds the window back.
    EXPECT_FALSE(_window.close()) << "the title bar's close asks first";
    EXPECT_TRUE(_window.isVisible());
    Answer(_window, QMessageBox::No);
    EXPECT_TRUE(_window.isVisible());

    // Answering No has not used up the guard: the next attempt is refused and asks again.
    EXPECT_FALSE(_window.close());
    Answer(_window, QMessageBox::Yes);
    EXPECT_EQ(_cancelRequested.count(), 1);
    EXPECT_FALSE(_window.isVisible());
}

TEST_F(WaitingWindowTest, RepeatedRequestsAskOnlyOnce) {
    _window.btnCancel()->click();
    // Comes while the question from the button is still open and must reuse it and not stack a
    // second one.
    _window.close();
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    Answer(_window, QMessageBox::No);
}

TEST_F(WaitingWindowTest, CloseAllowedClosesAtOnce) {
    // The path an owner takes when nothing is left to cancel: no question, and no cancel signal
    // either.
    _window.SetCloseAllowed(true);
    EXPECT_TRUE(_window.close());
    EXPECT_FALSE(_window.isVisible());
    EXPECT_EQ(VisibleMessageBoxes(), 0);
    EXPECT_EQ(_cancelRequested.count(), 0);
}

TEST_F(WaitingWindowTest, OwnerClosingWhileTheQuestionIsOpenDropsTheQuestion) {
    _window.btnCancel()->click();
    ASSERT_EQ(VisibleMessageBoxes(), 1);

    // Has to be set before close(), which would otherwise be refused because the question is still
    // unanswered.
    _window.SetCloseAllowed(true);  // signing has ended
    EXPECT_TRUE(_window.close());
    // Gives the dropped box the chance to go away before boxes are counted.
    QApplication::processEvents();

    EXPECT_EQ(VisibleMessageBoxes(), 0);
    EXPECT_EQ(_cancelRequested.count(), 0);
}

TEST_F(WaitingWindowTest, FailingCancelHandlerLeavesTheWindowOpen) {
    // The signal is sent before the window closes, so a subscriber that throws stops the close.
    // The exception must not come out of the click, where it would end this test as a failure.
    QObject::connect(&_window, &WaitingWindow::CancelRequested,
                     [] { throw std::runtime_error("subscriber failed"); });
    _window.btnCancel()->click();
    Answer(_window, QMessageBox::Yes);
    EXPECT_TRUE(_window.isVisible());
}

// The PIN prompt closing (the only window the application counts for quitting while it is
// open) must not make Qt ask the waiting window to close.
TEST(WaitingWindowLifetimeTest, ClosingThePinPromptAsksNoCancelQuestion) {
    Velloran::Gui::App::Initialize(*qApp);
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "PIN given" : "PIN prompt cancelled");
        // Created with new because the delete-on-close attribute makes Qt delete it; a window on
        // the stack would be destroyed twice.
        auto* waiting = new WaitingWindow();
        waiting->setAttribute(Qt::WA_DeleteOnClose);
        // As the run had it: the PIN prompt the only window that counted for quitting.
        waiting->setAttribute(Qt::WA_QuitOnClose, false);
        waiting->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(waiting));

        // Stays true once set, so a question that opens and vanishes between later ticks is still
        // reported.
        bool asked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            asked = asked || waiting->ConfirmationBox() != nullptr || VisibleMessageBoxes() > 0;
        });
        watch.start(10);
        // Runs only once the main loop below has started, so the dialog's own loop is nested in it
        // as in the real program.
        QTimer::singleShot(0, [accept] {
            Velloran::Gui::PinDialog dialog(Velloran::Sign::Services::Interfaces::PinRequest{});
            // The dialog is given as context, so the call is dropped if the dialog is gone before
            // the 100 ms are over.
            QTimer::singleShot(100, &dialog, [&dialog, accept] {
                QTest::keyClicks(dialog.PinEdit(), QStringLiteral("1234"));
                if (accept) {
                    dialog.accept();
                } else {
                    dialog.reject();
                }
            });
            // Returns after the answer. The exit timer starts only then, so the watch has 800 ms
            // after the prompt has closed, about 80 ticks.
            dialog.exec();
            // Longer than the 0.4 s in which the stray question used to open.
            QTimer::singleShot(800, [] { QCoreApplication::exit(0); });
        });
        QCoreApplication::exec();  // quitting on the last window needs the main loop
        watch.stop();

        EXPECT_FALSE(asked) << "a cancel question opened that nobody asked for";
        EXPECT_TRUE(waiting->isVisible());
        // Allows the close, which also schedules the window's deletion. The pointer must not be
        // used after this, and each pass of the loop creates a new window.
        waiting->SetCloseAllowed(true);
        waiting->close();
        QApplication::processEvents();
    }
}

TEST(WaitingWindowLookTest, TheCancelQuestionAsksInVietnameseWithoutButtonIcons) {
    Velloran::Gui::App::Initialize(*qApp);
    WaitingWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.btnCancel()->click();
    QMessageBox* box = window.ConfirmationBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("Có"));
    EXPECT_EQ(box->button(QMessageBox::No)->text().remove('&'), QStringLiteral("Không"));
    EXPECT_TRUE(box->button(QMessageBox::Yes)->icon().isNull());
    EXPECT_TRUE(box->button(QMessageBox::No)->icon().isNull());
    // Pictures of both windows are kept for people to look at; no check depends on whether saving
    // worked.
    const auto folder = Velloran::Testing::BinDir().parent_path() / "test-artifacts" / "windows";
    std::filesystem::create_directories(folder);
    window.grab().save(QString::fromStdString((folder / "waiting-window.png").string()));
    box->grab().save(QString::fromStdString((folder / "cancel-question.png").string()));
    // The question is answered before the window closes, so no box is left open for the tests that
    // follow.
    box->button(QMessageBox::No)->click();
    window.SetCloseAllowed(true);
    window.close();
}
