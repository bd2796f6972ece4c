#pragma once
#include <cstdint>

namespace Velloran::Updater {

// Values as the classic task-dialog interface defines them, so callers and answers keep
// their meaning across platforms.
namespace TaskDialogFlags {
inline constexpr uint32_t AllowDialogCancellation = 0x0008;  // Esc and close box answer Cancel
inline constexpr uint32_t UseHIconMain = 0x0002;
inline constexpr uint32_t ShowProgressBar = 0x0200;
inline constexpr uint32_t PositionRelativeToWindow = 0x1000;
inline constexpr uint32_t SizeToContent = 0x01000000;
inline constexpr uint32_t Default =
    AllowDialogCancellation | PositionRelativeToWindow | SizeToContent;
}  // namespace TaskDialogFlags

enum TaskDialogCommonButtons : int32_t {
    TDCBF_OK_BUTTON = 1,
    TDCBF_YES_BUTTON = 2,
    TDCBF_NO_BUTTON = 4,
    TDCBF_CANCEL_BUTTON = 8,
    TDCBF_RETRY_BUTTON = 16,
    TDCBF_CLOSE_BUTTON = 32,
};

// Ids the dialog reports for its common buttons.
namespace TaskDialogButtonIds {
inline constexpr int32_t Ok = 1;
inline constexpr int32_t Cancel = 2;
inline constexpr int32_t Retry = 4;
inline constexpr int32_t Yes = 6;
inline constexpr int32_t No = 7;
inline constexpr int32_t Close = 8;
}  // namespace TaskDialogButtonIds

enum class TaskDialogElements : int32_t {
    Content = 0,
    ExpandedInformation = 1,
    Footer = 2,
    MainInstruction = 3,
};

enum class TaskDialogProgressBarState : int32_t {
    Normal = 1,  // PBST_NORMAL
    Error = 2,   // PBST_ERROR
    Paused = 3,  // PBST_PAUSED
};

// Messages the open dialog understands (the classic TDM_* numbers).
namespace TaskDialogMessages {
inline constexpr uint32_t ClickButton = 1126;
inline constexpr uint32_t SetProgressBarState = 1128;
inline constexpr uint32_t SetProgressBarRange = 1129;
inline constexpr uint32_t SetProgressBarPos = 1130;
inline constexpr uint32_t SetElementText = 1132;
// Ends the dialog with wParam as its result without reporting a click. Unlike the others it
// also takes effect when sent before the window exists: the dialog then ends as it opens.
inline constexpr uint32_t EndDialog = 0x7F01;
}  // namespace TaskDialogMessages

struct TaskDialogCreatedEventArgs {};

struct TaskDialogButtonEventArgs {
    int32_t ButtonId = 0;
};

// Packs a progress range as the range message carries it: maximum in the high word.
constexpr intptr_t MakeProgressRangeParam(int16_t minimum, int16_t maximum) {
    return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(maximum)) << 16) |
                                 static_cast<uint16_t>(minimum));
}

}  // namespace Velloran::Updater
