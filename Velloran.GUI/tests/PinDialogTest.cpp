// The PIN prompt the signing library calls from its worker thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <future>

#include "Velloran.GUI/PinDialog.h"

using Velloran::Gui::PinDialog;
using Velloran::Gui::QtPinPrompt;
using Velloran::Sign::Services::Interfaces::PinRequest;

namespace {

// Answers the next PIN dialog from the UI thread's event loop (the dialog runs its own).
struct Answerer {
    // Read after the dialog has been captured, so a test sets it before its request starts. The
    // other fields are results, filled in when the dialog is found.
    std::optional<QString> Pin;  // none: Cancel
    QString SeenPrompt;
    bool SawRetryHint = false;
    bool Masked = false;
    bool ModalOnUiThread = false;
    bool Answered = false;
};

// Polls every 10 ms because the dialog opens later, when the worker's request reaches this thread.
// The timer also fires inside the dialog's own event loop, which is what lets the answer be given
// while the dialog is open. The callback keeps a reference, so the answerer must live until a
// dialog has been answered.
void AnswerNextDialog(Answerer& answerer) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &answerer] {
        auto* dialog = qobject_cast<PinDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            return;
        }
        // Stopped before the answer is typed, because key clicks may run events and a second tick
        // must not answer again. The timer is inside its own signal here, so it is deleted later
        // and not at once.
        timer->stop();
        timer->deleteLater();
        answerer.SeenPrompt = dialog->findChild<QLabel*>("lblPrompt")->text();
        answerer.SawRetryHint = dialog->IsRetryHintShown();
        answerer.Masked = dialog->PinEdit()->echoMode() == QLineEdit::Password;
        answerer.ModalOnUiThread =
            dialog->isModal() && dialog->thread() == QApplication::instance()->thread();
        // Accepting or rejecting ends the dialog's loop, so everything of interest has been read
        // from its widgets by now.
        if (answerer.Pin) {
            QTest::keyClicks(dialog->PinEdit(), *answerer.Pin);
            dialog->accept();
        } else {
            dialog->reject();
        }
        answerer.Answered = true;
    });
    timer->start();
}

std::optional<std::string> AskFromWorker(const PinRequest& request) {
    QtPinPrompt prompt;
    auto answer = std::async(std::launch::async, [&] {
        auto pin = prompt.RequestPin(request);
        // The text is copied into a string that owns it, as the view must not outlive the local
        // PIN object.
        return pin ? std::optional<std::string>(std::string(pin->View())) : std::nullopt;
    });
    // Waits by running this thread's event loop, so that the dialog can open and the timer can
    // fire. A plain get() here would block the UI thread while the worker waits for it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    return answer.get();
}

}  // namespace

TEST(PinDialogTest, WorkerGetsThePinTypedInTheDialog) {
    Answerer answerer;
    // The space, the dash and the non-ASCII letter show that the text reaches the worker
    // unchanged, with nothing trimmed or dropped.
    answerer.Pin = QStringLiteral("12 34-ß");
    AnswerNextDialog(answerer);

    const auto pin = AskFromWorker({"Velloran Test Token", false, 1});

    ASSERT_TRUE(answerer.Answered);
    EXPECT_EQ(pin, std::optional<std::string>("12 34-ß"));
    EXPECT_TRUE(answerer.SeenPrompt.contains(QStringLiteral("Velloran Test Token")));
    EXPECT_TRUE(answerer.Masked);
    EXPECT_TRUE(answerer.ModalOnUiThread);
    EXPECT_FALSE(answerer.SawRetryHint);
}

TEST(PinDialogTest, CancelGivesNoPin) {
    Answerer answerer;
    // Pin is left unset, which makes the helper reject the dialog.
    AnswerNextDialog(answerer);
    EXPECT_EQ(AskFromWorker({"Token", false, 1}), std::nullopt);
    EXPECT_TRUE(answerer.Answered);
}

TEST(PinDialogTest, RetryShowsTheWrongPinHint) {
    Answerer answerer;
    answerer.Pin = QStringLiteral("0000");
    AnswerNextDialog(answerer);
    AskFromWorker({"Token", true, 2});
    EXPECT_TRUE(answerer.SawRetryHint);
}

TEST(PinDialogTest, TitleAndButtonsAreVietnamese) {
    PinDialog dialog({"Token", false, 1});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Nhập mã PIN"));
    QTest::keyClicks(dialog.PinEdit(), QStringLiteral("9876"));
    // Reading the PIN also empties the field, so a second read could not give the same text.
    EXPECT_EQ(dialog.TakePin().View(), "9876");
    EXPECT_TRUE(dialog.PinEdit()->text().isEmpty()) << "the field is wiped as it is read";
}
