#pragma once
#include <QDialog>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <memory>

class QAbstractButton;

namespace Ui {
class TaskDialogWindow;
}

namespace Velloran::Updater {

// The window of one task dialog: main instruction, content, icon, optional progress bar and
// the common buttons with the toolkit's own captions. Lives on the GUI thread only.
class TaskDialogWindow : public QDialog {
    Q_OBJECT

public:
    struct Config {
        QString WindowTitle;
        QString MainInstruction;
        QString Content;
        QIcon MainIcon;
        uint32_t Flags = 0;
        int32_t CommonButtons = 0;
    };

    explicit TaskDialogWindow(const Config& config);
    ~TaskDialogWindow() override;

    // Handles one TaskDialogMessages message; returns its result (0 when unused).
    intptr_t Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // Ends the dialog with id without reporting a press.
    void End(int32_t id);
    bool HasEnded() const { return _ended; }
    bool CanCancel() const { return _canCancel; }
    int32_t ProgressBarState() const { return _progressState; }

signals:
    // A button was pressed (by the user, Esc, the close box or a simulated click); the
    // dialog ends with this id right after.
    void ButtonPressed(int id);
    // The dialog has ended with this id.
    void Ended(int id);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void AddCommonButtons(int32_t commonButtons);
    void Press(int32_t id);
    QAbstractButton* ButtonForId(int32_t id) const;

    std::unique_ptr<Ui::TaskDialogWindow> _ui;
    bool _canCancel = false;
    bool _ended = false;
    int32_t _progressState = 1;
};

}  // namespace Velloran::Updater
