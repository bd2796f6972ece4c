/*
 * Implements the exported C functions on top of the process-wide kit. Borrowed UTF-16 texts become
 * owned strings before the kit sees them, and the kit's errors become return values, messages or
 * codes. A toast's captions go to the kit while its arguments go to a handler, and the two lists
 * are tied together only by position.
 */
#include "native/toast/WinToastLib.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "native/toast/AppUserModelId.h"
#include "native/toast/ToastKit.h"
#include "native/toast/Utf16Text.h"
#include "native/toast/WrapperToastHandler.h"

using Velloran::Toast::ToastKit;
using Velloran::Toast::Utf16ToUtf8;

namespace {

constexpr size_t ErrorOutSize = 256;
constexpr int32_t MaxButtons = 5;

// Needs a buffer of 256 bytes even for a short message, because strncpy fills the rest with zeros.
void WriteError(char* errorOut, const char* message) {
    if (errorOut != nullptr) {
        std::strncpy(errorOut, message, ErrorOutSize - 1);
        errorOut[ErrorOutSize - 1] = '\0';
    }
}

}  // namespace

extern "C" uint8_t WinToastLib_Initialize(const char16_t* appName, const char16_t* companyName,
                                          const char16_t* productName, const char16_t* subProduct,
                                          const char16_t* versionInformation, char* errorOut) {
    ToastKit& kit = ToastKit::Instance();
    if (!kit.IsCompatible()) {
        WriteError(errorOut, "Error, your system is not supported!");
        return 0;
    }
    kit.SetAppName(Utf16ToUtf8(appName));
    const std::string company = Utf16ToUtf8(companyName);
    const std::string product = Utf16ToUtf8(productName);
    const std::string sub = Utf16ToUtf8(subProduct);
    // Both ids must be set before Initialize, which writes the desktop entry from them. The
    // version goes only into the first: Co, Pr, Sub, 1.2 give "Co.Pr.Sub.1.2" here and "Co.Pr.Sub"
    // for the entry.
    kit.SetAppUserModelId(Velloran::Toast::BuildAppUserModelId(company, product, sub,
                                                               Utf16ToUtf8(versionInformation)));
    kit.SetDesktopEntryId(Velloran::Toast::BuildDesktopEntryId(company, product, sub));
    ToastKit::Error error = ToastKit::Error::NoError;
    if (!kit.Initialize(&error)) {
        WriteError(errorOut, "Error, could not initialize WinToast!");
        return 0;
    }
    return 1;
}

extern "C" uint8_t WinToastLib_ShowToast(const char16_t* title, const char16_t* body,
                                         const char16_t* const* labels,
                                         const char16_t* const* arguments, int32_t count,
                                         WinToastLib_Callback callback, int32_t* errorCode) {
    if ((title == nullptr && body == nullptr) || count < 0 || count > MaxButtons) {
        return 0;
    }
    ToastKit::Template toast;
    toast.FirstLine = Utf16ToUtf8(title);
    toast.SecondLine = Utf16ToUtf8(body);
    std::vector<Velloran::Toast::WrapperToastHandler::Pair> pairs;
    for (int32_t i = 0; i < count; ++i) {
        const char16_t* label = labels != nullptr ? labels[i] : nullptr;
        const char16_t* argument = arguments != nullptr ? arguments[i] : nullptr;
        // Skipping happens before either list grows, so captions and pairs keep equal indexes. A
        // button after a skipped one moves down: with entry 1 of 0..2 left out, entry 2 is
        // reported as index 1.
        if (label == nullptr || argument == nullptr) {
            continue;
        }
        toast.Actions.push_back(Utf16ToUtf8(label));
        pairs.emplace_back(label, argument);
    }
    auto handler =
        std::make_shared<Velloran::Toast::WrapperToastHandler>(std::move(pairs), callback);
    ToastKit::Error error = ToastKit::Error::NoError;
    const int64_t id = ToastKit::Instance().ShowToast(toast, std::move(handler), &error);
    if (errorCode != nullptr) {
        *errorCode = static_cast<int32_t>(error);
    }
    // Zero is a valid id; only a negative one means failure.
    return id >= 0 ? 1 : 0;
}

extern "C" void WinToastLib_Cleanup(void) {
    ToastKit::Instance().Clear();
}
