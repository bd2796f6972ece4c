/*
 * Turns the callback-driven notification library into a blocking Show. Each request installs a
 * handler that fills an AnswerSignal, shows the notification and waits for the signal. The handler
 * slot is process-wide, so requests must run one after another.
 */
#include "UI/Toasts/Windows10Toast.h"

#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

#include "UI/Toasts/AnswerSignal.h"
#include "UI/Toasts/WinToastNative.h"
#include "common/Logger.h"
#include "common/Utils.h"
#include "native/toast/WinToastLib.h"

namespace Velloran::Updater {
namespace {

std::u16string Utf16(const std::string& text) {
    return QString::fromStdString(text).toStdU16String();
}

// Clears the process-wide handler however Show ends.
struct HandlerScope {
    ~HandlerScope() { WinToastNative::SetCurrentHandler(nullptr); }
};

}  // namespace

void Windows10Toast::Initialize() {
    // The flag is set only on success, so a call after a failure tries to register again.
    if (_initialized) {
        return;
    }
    std::string error;
    if (WinToastNative::Initialize(AppName, CompanyName, ProductName, SubProduct,
                                   Utils::GetAppVersion(), error)) {
        _initialized = true;
    } else {
        Logger::Log("Failed to initialize WinToast. Error: " + error);
    }
}

std::string Windows10Toast::Show(const UIOptions& options) {
    if (!_initialized) {
        throw std::logic_error("Windows10Toast is not initialized.");
    }
    std::vector<std::u16string> labels;
    std::vector<std::u16string> ids;
    for (const UIButton& button : options.Buttons) {
        labels.push_back(Utf16(button.Label));
        ids.push_back(Utf16(button.Id));
    }
    // Pointers are taken only once both string vectors are complete, since growing a vector moves
    // short strings and their characters with them.
    std::vector<const char16_t*> labelPointers;
    std::vector<const char16_t*> idPointers;
    for (size_t i = 0; i < labels.size(); ++i) {
        labelPointers.push_back(labels[i].c_str());
        idPointers.push_back(ids[i].c_str());
    }

    // Shared with the handler, because a callback on another thread may still be running when Show
    // returns.
    auto answer = std::make_shared<AnswerSignal>();
    HandlerScope scope;
    // Installed before the notification is shown, so that even an immediate event finds it. The
    // index is ignored; the text is the answer.
    WinToastNative::SetCurrentHandler(
        [answer](int32_t, const std::string& text) { answer->Set(text); });
    int32_t errorCode = 0;
    if (!WinToastNative::ShowToastNative(Utf16(options.Title), Utf16(options.MessageText),
                                         labelPointers, idPointers,
                                         static_cast<int32_t>(options.Buttons.size()),
                                         &WinToastNative::OnToastActivated, errorCode)) {
        throw std::logic_error("Failed to show toast notification. Error code: " +
                               std::to_string(errorCode));
    }
    return answer->Wait();
}

void Windows10Toast::Cleanup() {
    WinToastLib_Cleanup();
    _initialized = false;
}

}  // namespace Velloran::Updater
