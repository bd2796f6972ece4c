#pragma once
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>

class QPushButton;

namespace Ui {
class WaitingWindow;
}

namespace Velloran::Gui {

// Shown while a PDF is being signed. Every close request (Cancel, the title bar, the
// keyboard) asks the user first unless the owner has set CloseAllowed; only a confirmed
// cancel raises CancelRequested, after which the window closes itself.
class WaitingWindow : public QWidget {
    Q_OBJECT
public:
    explicit WaitingWindow(QWidget* parent = nullptr);
    ~WaitingWindow() override;

    bool CloseAllowed() const { return _closeAllowed; }
    void SetCloseAllowed(bool allowed) { _closeAllowed = allowed; }

    QPushButton* btnCancel() const;
    // The open confirmation box, if any (for the owner and tests).
    QMessageBox* ConfirmationBox() const { return _confirmation; }

Q_SIGNALS:
    void CancelRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void btnCancel_Click();
    void Window_Closing(QCloseEvent* event);
    void AskToCancel();
    void OnConfirmationFinished(int result);

    std::unique_ptr<Ui::WaitingWindow> _ui;
    bool _closeAllowed = false;
    QPointer<QMessageBox> _confirmation;
};

// Places a window in the centre of the screen it is on (the primary screen without one).
void CenterOnScreen(QWidget* window);

}  // namespace Velloran::Gui
