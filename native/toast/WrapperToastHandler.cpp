/*
 * Translates each notification event into an index and a fixed word, or a button's own argument,
 * and hands both to the C callback through one function that tolerates a null callback.
 */
#include "native/toast/WrapperToastHandler.h"

namespace Velloran::Toast {

void WrapperToastHandler::Report(int32_t index, const std::u16string& text) const {
    if (_callback != nullptr) {
        _callback(index, text.c_str());
    }
}

void WrapperToastHandler::ToastActivated(std::u16string_view response) {
    Report(-1, u"toast_activated_with_response|" + std::u16string(response));
}

void WrapperToastHandler::ToastActivated(int32_t actionIndex) {
    // An index outside the pairs is still passed on, but with the plain activation text.
    if (actionIndex >= 0 && static_cast<size_t>(actionIndex) < _pairs.size()) {
        Report(actionIndex, _pairs[static_cast<size_t>(actionIndex)].second);
    } else {
        Report(actionIndex, u"toast_activated");
    }
}

void WrapperToastHandler::ToastActivated() {
    Report(-1, u"toast_activated");
}

void WrapperToastHandler::ToastDismissed(DismissalReason) {
    Report(-1, u"toast_dismissed");
}

void WrapperToastHandler::ToastFailed() {
    Report(-1, u"toast_failed");
}

}  // namespace Velloran::Toast
