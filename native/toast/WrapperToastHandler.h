#pragma once
#include <string>
#include <utility>
#include <vector>

#include "native/toast/ToastHandler.h"
#include "native/toast/WinToastLib.h"

namespace Velloran::Toast {

// Turns one notification's events into calls of the caller's C callback. The button
// arguments stay here; the notification itself carries only the button's index.
class WrapperToastHandler final : public IToastHandler {
public:
    using Pair = std::pair<std::u16string, std::u16string>;  // (label, argument)

    WrapperToastHandler(std::vector<Pair> pairs, WinToastLib_Callback callback)
        : _pairs(std::move(pairs)), _callback(callback) {}

    void ToastActivated(std::u16string_view response) override;
    void ToastActivated(int32_t actionIndex) override;
    void ToastActivated() override;
    void ToastDismissed(DismissalReason reason) override;
    void ToastFailed() override;

    const std::vector<Pair>& Pairs() const { return _pairs; }

private:
    void Report(int32_t index, const std::u16string& text) const;

    std::vector<Pair> _pairs;
    WinToastLib_Callback _callback;
};

}  // namespace Velloran::Toast
