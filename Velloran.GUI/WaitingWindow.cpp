/*
 * Turns a request to close the waiting window into a question to the user, and a Yes into the
 * cancel signal. Cancel merely calls close(), so the button and the title bar share one path:
 * closeEvent, Window_Closing, then AskToCancel. _closeAllowed decides whether a close goes through
 * or is refused, and _confirmation holds the open question. An owner that is finished sets the
 * flag first and closes the window after.
 */
#include "Velloran.GUI/WaitingWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "Velloran.GUI/Theme.h"
#include "ui_WaitingWindow.h"

namespace Velloran::Gui {
namespace {
Q_LOGGING_CATEGORY(lcWaiting, "velloran.gui.waiting")
}

void CenterOnScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect available = screen->availableGeometry();
    QSize size = window->frameGeometry().size();
    if (size.isEmpty()) {
        size = window->sizeHint();
    }
    // Example: a 400 x 250 window on a free area of 1920 x 1040 at 0,0: the centre is 959,519, so
    // the window moves to 759,394.
    window->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

WaitingWindow::WaitingWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), _ui(std::make_unique<Ui::WaitingWindow>()) {
    _ui->setupUi(this);
    setFixedSize(400, 250);
    Theme::SetFontPixelSize(*_ui->lblMessage, 20);
    Theme::SetFontPixelSize(*_ui->btnCancel, 18);
    connect(_ui->btnCancel, &QPushButton::clicked, this, &WaitingWindow::btnCancel_Click);
}

WaitingWindow::~WaitingWindow() = default;

QPushButton* WaitingWindow::btnCancel() const {
    return _ui->btnCancel;
}

void WaitingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows sent by the window system, as after a minimise, leave the window where the user moved
    // it.
    if (!event->spontaneous()) {
        CenterOnScreen(this);
    }
}

void WaitingWindow::closeEvent(QCloseEvent* event) {
    Window_Closing(event);
}

void WaitingWindow::btnCancel_Click() {
    close();
}

void WaitingWindow::Window_Closing(QCloseEvent* event) {
    if (_closeAllowed) {
        // The owner closes us because signing has ended: a question still open has no
        // meaning any more, so it goes too and its answer is ignored.
        if (_confirmation) {
            // Closing the box emits finished; the connection goes first so that
            // OnConfirmationFinished does not run.
            _confirmation->disconnect(this);
            _confirmation->close();
        }
        event->accept();
        return;
    }
    event->ignore();
    AskToCancel();
}

void WaitingWindow::AskToCancel() {
    if (_confirmation) {
        _confirmation->raise();
        _confirmation->activateWindow();
        return;  // one question at a time
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Xác nhận huỷ"),
                                QStringLiteral("Bạn có chắc chắn muốn huỷ?"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowIcon(QIcon());
    _confirmation = box;
    // Asynchronous: the UI thread keeps running while the user decides.
    connect(box, &QMessageBox::finished, this, &WaitingWindow::OnConfirmationFinished);
    box->open();
    CenterOnScreen(box);
}

void WaitingWindow::OnConfirmationFinished(int) {
    // Taken out of the member first, so the close() below finds no open question. Any outcome but
    // Yes, a box closed without a button included, counts as No.
    QMessageBox* box = _confirmation;
    _confirmation = nullptr;
    if (!box || box->standardButton(box->clickedButton()) != QMessageBox::Yes) {
        return;  // the signing goes on
    }
    // Set before the signal, so a handler that closes the window itself gets through
    // Window_Closing without a second question.
    _closeAllowed = true;
    try {
        Q_EMIT CancelRequested();
    } catch (const std::exception& e) {
        // Not the user's business: the window simply stays open.
        qCWarning(lcWaiting) << "Cancel handler failed:" << e.what();
        return;
    } catch (...) {
        qCWarning(lcWaiting) << "Cancel handler failed";
        return;
    }
    close();
}

}  // namespace Velloran::Gui
