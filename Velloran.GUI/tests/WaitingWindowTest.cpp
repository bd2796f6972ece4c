// The waiting window's guarded close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "Velloran.GUI/WaitingWindow.h"

using Velloran::Gui::WaitingWindow;

namespace {

int VisibleMessageBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) {
            ++count;
        }
    }
    return count;
}

void Answer(WaitingWindow& window, QMessageBox::StandardButton button) {
    QMessageBox* box = window.ConfirmationBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Xác nhận huỷ"));
    EXPECT_EQ(box->text(), QStringLiteral("Bạn có chắc chắn muốn huỷ?"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    box->button(button)->click();
    QApplication::processEvents();
}

class WaitingWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        _window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&_window));
    }
    void TearDown() override {
        _window.SetCloseAllowed(true);
        _window.close();
        QApplication::processEvents();
    }

    WaitingWindow _window;
    QSignalSpy _cancelRequested{&_window, &WaitingWindow::CancelRequested};
};

}  // namespace

TEST_F(WaitingWindowTest, LooksAsDescribed) {
    EXPECT_EQ(_window.windowTitle(), QStringLiteral("Đang xử lý"));
    EXPECT_EQ(_window.size(), QSize(400, 250));
    EXPECT_EQ(_window.btnCancel()->text(), QStringLiteral("Huỷ"));
    EXPECT_FALSE(_window.CloseAllowed());
}

TEST_F(WaitingWindowTest, CancelThenNoKeepsTheWindowAndTheSigning) {
    _window.btnCancel()->click();
    EXPECT_TRUE(_window.isVisible()) << "the close waits for the answer";
    Answer(_window, QMessageBox::No);

    EXPECT_TRUE(_window.isVisible());
    EXPECT_EQ(_cancelRequested.count(), 0);
    EXPECT_EQ(VisibleMessageBoxes(), 0);
}

TEST_F(WaitingWindowTest, CancelThenYesRequestsCancelOnceAndClosesWithoutAskingAgain) {
    _window.btnCancel()->click();
    Answer(_window, QMessageBox::Yes);

    EXPECT_EQ(_cancelRequested.count(), 1);
    EXPECT_FALSE(_window.isVisible());
    EXPECT_TRUE(_window.CloseAllowed());
    EXPECT_EQ(VisibleMessageBoxes(), 0) << "no second question";
}

TEST_F(WaitingWindowTest, CloseBoxBehavesLikeCancel) {
    EXPECT_FALSE(_window.close()) << "the title bar's close asks first";
    EXPECT_TRUE(_window.isVisible());
    Answer(_window, QMessageBox::No);
    EXPECT_TRUE(_window.isVisible());

    EXPECT_FALSE(_window.close());
    Answer(_window, QMessageBox::Yes);
    EXPECT_EQ(_cancelRequested.count(), 1);
    EXPECT_FALSE(_window.isVisible());
}

TEST_F(WaitingWindowTest, RepeatedRequestsAskOnlyOnce) {
    _window.btnCancel()->click();
    _window.close();
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    Answer(_window, QMessageBox::No);
}

TEST_F(WaitingWindowTest, CloseAllowedClosesAtOnce) {
    _window.SetCloseAllowed(true);
    EXPECT_TRUE(_window.close());
    EXPECT_FALSE(_window.isVisible());
    EXPECT_EQ(VisibleMessageBoxes(), 0);
    EXPECT_EQ(_cancelRequested.count(), 0);
}

TEST_F(WaitingWindowTest, OwnerClosingWhileTheQuestionIsOpenDropsTheQuestion) {
    _window.btnCancel()->click();
    ASSERT_EQ(VisibleMessageBoxes(), 1);

    _window.SetCloseAllowed(true);  // signing has ended
    EXPECT_TRUE(_window.close());
    QApplication::processEvents();

    EXPECT_EQ(VisibleMessageBoxes(), 0);
    EXPECT_EQ(_cancelRequested.count(), 0);
}

TEST_F(WaitingWindowTest, FailingCancelHandlerLeavesTheWindowOpen) {
    QObject::connect(&_window, &WaitingWindow::CancelRequested,
                     [] { throw std::runtime_error("subscriber failed"); });
    _window.btnCancel()->click();
    Answer(_window, QMessageBox::Yes);
    EXPECT_TRUE(_window.isVisible());
}
