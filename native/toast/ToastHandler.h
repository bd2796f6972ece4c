#pragma once
#include <cstdint>
#include <string_view>

namespace Velloran::Toast {

enum class DismissalReason {
    UserCanceled,
    ApplicationHidden,
    TimedOut,
};

// What happened to one shown notification, in the order the kit reports it.
class IToastHandler {
public:
    virtual ~IToastHandler() = default;
    virtual void ToastActivated(std::u16string_view response) = 0;  // typed response
    virtual void ToastActivated(int32_t actionIndex) = 0;           // an action button
    virtual void ToastActivated() = 0;                              // a click on the body
    virtual void ToastDismissed(DismissalReason reason) = 0;
    virtual void ToastFailed() = 0;
};

}  // namespace Velloran::Toast
