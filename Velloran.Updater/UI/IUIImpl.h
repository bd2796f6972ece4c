#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Velloran::Updater {

// One choice offered to the user. The dialog back-end draws its own button for CommonButton
// (1 OK, 2 Yes, 4 No, 8 Cancel, 16 Retry, 32 Close); back-ends that draw their own buttons
// use Label.
struct UIButton {
    std::string Label;
    std::string Id;  // the answer Show returns when this button is chosen
    int32_t CommonButton = 0;
};

// One request to the user, shown by whichever back-end is in use.
struct UIOptions {
    std::string Title;
    std::string MessageText;
    std::string DialogInstruction;
    std::string DialogContent;
    std::vector<UIButton> Buttons;
};

// Answer texts that cross the updater besides the buttons' ids.
namespace UIAnswers {
inline constexpr const char* BodyClicked = "body_clicked";
inline constexpr const char* ToastActivated = "toast_activated";
inline constexpr const char* ToastDismissed = "toast_dismissed";
inline constexpr const char* Closed = "closed";
inline constexpr const char* ToastFailed = "toast_failed";
inline constexpr const char* Cancelled = "cancelled";
}  // namespace UIAnswers

// A notification back-end.
class IUIImpl {
public:
    virtual ~IUIImpl() = default;
    // Called once at start-up.
    virtual void Initialize() = 0;
    // Shows one notification or dialog, blocks until it ends and returns the answer.
    virtual std::string Show(const UIOptions& options) = 0;
    // Called once at the end of a run.
    virtual void Cleanup() = 0;
    // Whether the user answers through the request's buttons; otherwise only a click on the
    // notification itself counts, and the texts must say so.
    virtual bool ShowsButtons() const { return true; }
};

}  // namespace Velloran::Updater
