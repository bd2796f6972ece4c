/*
 * Turns a request into a blocking task dialog and the pressed button back into the request's own
 * answer. The buttons' flags are combined for the dialog, which reports a button id; mapping each
 * flag to its id finds the matching button.
 */
#include "UI/WindowsDialog.h"

#include "UI/ProductLogo.h"
#include "UI/TaskDialog/IndirectTaskDialog.h"

namespace Velloran::Updater {

WindowsDialog::WindowsDialog() : _logo(ProductLogo::Load()) {}

// Expects a single flag; a combination of several matches no case and gives 0.
int32_t WindowsDialog::MapCommonButtonToButtonID(int32_t commonButton) {
    switch (commonButton) {
        case TDCBF_OK_BUTTON:
            return TaskDialogButtonIds::Ok;
        case TDCBF_YES_BUTTON:
            return TaskDialogButtonIds::Yes;
        case TDCBF_NO_BUTTON:
            return TaskDialogButtonIds::No;
        case TDCBF_CANCEL_BUTTON:
            return TaskDialogButtonIds::Cancel;
        case TDCBF_RETRY_BUTTON:
            return TaskDialogButtonIds::Retry;
        case TDCBF_CLOSE_BUTTON:
            return TaskDialogButtonIds::Close;
        default:
            return 0;
    }
}

std::string WindowsDialog::Show(const UIOptions& options) {
    int32_t buttonFlags = 0;
    for (const UIButton& button : options.Buttons) {
        // Buttons sharing a flag merge into one, and the first of them in the list supplies the
        // answer. Flags 2 and 4 combine to 6.
        buttonFlags |= button.CommonButton;
    }

    IndirectTaskDialog dialog;
    dialog.WindowTitle = options.Title;
    dialog.MainInstruction = options.DialogInstruction;
    dialog.Content = options.DialogContent;
    dialog.MainIcon = _logo;
    dialog.CommonButtons = buttonFlags;
    // No cancellation flag: only a Cancel button makes Esc and the close box work.
    dialog.Flags = TaskDialogFlags::PositionRelativeToWindow | TaskDialogFlags::SizeToContent;
    const int32_t id = dialog.Show();

    for (const UIButton& button : options.Buttons) {
        if (MapCommonButtonToButtonID(button.CommonButton) == id) {
            return button.Id;
        }
    }
    // The reported id belongs to none of the request's buttons, so the answer is empty.
    return {};
}

}  // namespace Velloran::Updater
