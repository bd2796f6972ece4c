/*
 * Draws one task dialog and turns clicks, Esc, the close box and incoming messages into a single
 * end. A click goes through Press, which emits ButtonPressed and then calls End; an EndDialog
 * message calls End directly, so no click is reported. End sets _ended, hides the dialog and emits
 * Ended, on which the owner disposes of the window. Dispatch must run on the GUI thread, as it
 * touches the widgets directly.
 */
#include "UI/TaskDialog/TaskDialogWindow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <array>
#include <utility>

#include "UI/TaskDialog/TaskDialogTypes.h"
#include "ui_TaskDialogWindow.h"

namespace Velloran::Updater {
namespace {

// Marks each common button with its answer id, so that ButtonForId can find it again.
constexpr const char* ButtonIdProperty = "taskDialogButtonId";

// Pairs the bit that requests a button with the id it answers; the two can differ, for instance
// Cancel is requested by 8 but answers 2.
struct CommonButtonInfo {
    int32_t Flag;
    QDialogButtonBox::StandardButton Standard;
    int32_t Id;
};

// The order the classic dialog lays them out in.
constexpr std::array<CommonButtonInfo, 6> CommonButtonTable{{
    {TDCBF_OK_BUTTON, QDialogButtonBox::Ok, TaskDialogButtonIds::Ok},
    {TDCBF_YES_BUTTON, QDialogButtonBox::Yes, TaskDialogButtonIds::Yes},
    {TDCBF_NO_BUTTON, QDialogButtonBox::No, TaskDialogButtonIds::No},
    {TDCBF_RETRY_BUTTON, QDialogButtonBox::Retry, TaskDialogButtonIds::Retry},
    {TDCBF_CANCEL_BUTTON, QDialogButtonBox::Cancel, TaskDialogButtonIds::Cancel},
    {TDCBF_CLOSE_BUTTON, QDialogButtonBox::Close, TaskDialogButtonIds::Close},
}};

}  // namespace

TaskDialogWindow::TaskDialogWindow(const Config& config)
    : QDialog(nullptr), _ui(std::make_unique<Ui::TaskDialogWindow>()) {
    _ui->setupUi(this);
    // The owner deletes the window, so closing must not.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(config.WindowTitle);

    QFont instructionFont = _ui->instructionLabel->font();
    instructionFont.setPointSizeF(instructionFont.pointSizeF() * 1.35);
    instructionFont.setWeight(QFont::DemiBold);
    _ui->instructionLabel->setFont(instructionFont);
    _ui->instructionLabel->setText(config.MainInstruction);
    _ui->instructionLabel->setVisible(!config.MainInstruction.isEmpty());
    _ui->contentLabel->setText(config.Content);
    _ui->contentLabel->setVisible(!config.Content.isEmpty());
    _ui->contentArea->setBackgroundRole(QPalette::Base);
    _ui->buttonBox->setContentsMargins(16, 10, 16, 10);

    if (!config.MainIcon.isNull()) {
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        _ui->iconLabel->setPixmap(config.MainIcon.pixmap(QSize(size, size), devicePixelRatio()));
    } else {
        _ui->iconLabel->hide();
    }

    _ui->progressBar->setVisible((config.Flags & TaskDialogFlags::ShowProgressBar) != 0);
    _ui->progressBar->setRange(0, 100);
    _ui->progressBar->setValue(0);

    AddCommonButtons(config.CommonButtons);
    // Cancelling is also allowed when a Cancel button is offered, even without the flag.
    _canCancel = (config.Flags & TaskDialogFlags::AllowDialogCancellation) != 0 ||
                 (config.CommonButtons & TDCBF_CANCEL_BUTTON) != 0;
    if (!_canCancel) {
        // No way out but the buttons, as with the classic dialog.
        setWindowFlag(Qt::WindowCloseButtonHint, false);
    }
    setMinimumWidth(420);
    if ((config.Flags & TaskDialogFlags::SizeToContent) != 0) {
        adjustSize();
    }
}

TaskDialogWindow::~TaskDialogWindow() = default;

void TaskDialogWindow::AddCommonButtons(int32_t commonButtons) {
    // 0x3F covers the six button bits (1+2+4+8+16+32 = 63); a value with none of them falls back
    // to OK.
    if ((commonButtons & 0x3F) == 0) {
        commonButtons = TDCBF_OK_BUTTON;  // the dialog always offers a way to end it
    }
    QAbstractButton* first = nullptr;
    for (const auto& info : CommonButtonTable) {
        if ((commonButtons & info.Flag) == 0) {
            continue;
        }
        QPushButton* button = _ui->buttonBox->addButton(info.Standard);
        button->setProperty(ButtonIdProperty, info.Id);
        const int32_t id = info.Id;
        connect(button, &QAbstractButton::clicked, this, [this, id] { Press(id); });
        // The first button in table order becomes the default: for 6 (Yes and No) that is Yes.
        if (first == nullptr) {
            first = button;
        }
    }
    if (auto* push = qobject_cast<QPushButton*>(first)) {
        push->setDefault(true);
        push->setFocus();
    }
}

QAbstractButton* TaskDialogWindow::ButtonForId(int32_t id) const {
    for (QAbstractButton* button : _ui->buttonBox->buttons()) {
        // A button without the property reads as 0, which is not an id in the table.
        if (button->property(ButtonIdProperty).toInt() == id) {
            return button;
        }
    }
    return nullptr;
}

void TaskDialogWindow::Press(int32_t id) {
    if (_ended) {
        return;
    }
    // A handler may end the dialog with another id here; End below then does nothing and the
    // handler's id stands.
    emit ButtonPressed(id);
    End(id);
}

void TaskDialogWindow::End(int32_t id) {
    if (_ended) {
        return;
    }
    // Set before done and the signal, so that a nested call returns at once and Ended is emitted
    // only once.
    _ended = true;
    done(id);
    emit Ended(id);
}

void TaskDialogWindow::reject() {
    // Esc (and the window manager's close) land here.
    if (_canCancel) {
        Press(TaskDialogButtonIds::Cancel);
    }
}

void TaskDialogWindow::closeEvent(QCloseEvent* event) {
    // The close event itself never closes the window: reject decides, and End hides it through
    // done.
    event->ignore();
    if (!_ended) {
        reject();
    }
}

intptr_t TaskDialogWindow::Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case TaskDialogMessages::ClickButton: {
            // click() takes the same path as the mouse, so ButtonPressed is emitted; an unknown id
            // is ignored.
            if (QAbstractButton* button = ButtonForId(static_cast<int32_t>(wParam))) {
                button->click();
            }
            return 0;
        }
        case TaskDialogMessages::SetProgressBarPos: {
            QProgressBar* bar = _ui->progressBar;
            const intptr_t previous = bar->value();
            // Narrowing to 32 bits brings back a negative position that was widened into wParam;
            // with the range 0 to 100, -5 becomes 0 and 150 becomes 100.
            const int position = static_cast<int>(static_cast<int32_t>(wParam));
            // Out-of-range positions pin the bar to its end, as the classic bar does.
            bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
            return previous;
        }
        case TaskDialogMessages::SetProgressBarRange: {
            // Undoes MakeProgressRangeParam: 0 to 100 arrives as 100 * 65536 = 6553600, giving low
            // word 0 and high word 100.
            const auto minimum = static_cast<int16_t>(lParam & 0xFFFF);
            const auto maximum = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
            // A maximum below the minimum is raised to it, so the range is never inverted.
            _ui->progressBar->setRange(minimum, std::max<int>(minimum, maximum));
            return 0;
        }
        case TaskDialogMessages::SetProgressBarState:
            _progressState = static_cast<int32_t>(wParam);
            return 0;
        case TaskDialogMessages::SetElementText: {
            const auto* text = reinterpret_cast<const char*>(lParam);
            // A null pointer counts as empty text, which hides the label it is meant for.
            const QString value = text != nullptr ? QString::fromUtf8(text) : QString();
            switch (static_cast<TaskDialogElements>(wParam)) {
                case TaskDialogElements::Content:
                    _ui->contentLabel->setText(value);
                    _ui->contentLabel->setVisible(!value.isEmpty());
                    break;
                case TaskDialogElements::MainInstruction:
                    _ui->instructionLabel->setText(value);
                    _ui->instructionLabel->setVisible(!value.isEmpty());
                    break;
                default:
                    break;  // this dialog shows no footer or expanded area
            }
            return 0;
        }
        case TaskDialogMessages::EndDialog:
            End(static_cast<int32_t>(wParam));
            return 0;
        default:
            return 0;
    }
}

}  // namespace Velloran::Updater
