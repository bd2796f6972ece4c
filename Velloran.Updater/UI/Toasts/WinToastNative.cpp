/*
 * Converts between the updater's UTF-8 strings and the UTF-16 C interface of the notification
 * library. Events come back through OnToastActivated, a plain function that can be passed as a C
 * callback, and go on to the handler stored here. That handler is shared by the whole process and
 * guarded by a mutex, so it has to be set before a notification is shown if no event is to be
 * missed.
 */
#include "UI/Toasts/WinToastNative.h"

#include <QString>
#include <array>
#include <memory>
#include <mutex>

#include "native/toast/WinToastLib.h"

namespace Velloran::Updater {
namespace {

std::mutex g_handlerMutex;
WinToastNative::ToastActivationCallback g_handler;

std::string ToUtf8(const char16_t* text) {
    return QString::fromUtf16(text).toStdString();
}

}  // namespace

bool WinToastNative::InitializeNative(const std::u16string& appName, const std::u16string& company,
                                      const std::u16string& product,
                                      const std::u16string& subProduct,
                                      const std::u16string& version, char* errorBuffer) {
    return WinToastLib_Initialize(appName.c_str(), company.c_str(), product.c_str(),
                                  subProduct.c_str(), version.c_str(), errorBuffer) != 0;
}

bool WinToastNative::ShowToastNative(const std::u16string& title, const std::u16string& body,
                                     const std::vector<const char16_t*>& labels,
                                     const std::vector<const char16_t*>& arguments, int32_t count,
                                     void (*callback)(int32_t, const char16_t*),
                                     int32_t& errorCode) {
    // Own copies of every entry, released when the call returns.
    auto copy = [](const std::vector<const char16_t*>& entries) {
        std::vector<std::unique_ptr<std::u16string>> copies;
        for (const char16_t* entry : entries) {
            // Each string has its own heap object, so its characters stay put while the vector
            // grows. A null entry keeps its place, which keeps labels and arguments aligned by
            // index.
            copies.push_back(entry != nullptr ? std::make_unique<std::u16string>(entry) : nullptr);
        }
        return copies;
    };
    auto pointers = [](const std::vector<std::unique_ptr<std::u16string>>& copies) {
        std::vector<const char16_t*> out;
        for (const auto& entry : copies) {
            out.push_back(entry ? entry->c_str() : nullptr);
        }
        return out;
    };
    // The copies are named locals because the pointer arrays refer to their characters until the
    // library call returns.
    const auto labelCopies = copy(labels);
    const auto argumentCopies = copy(arguments);
    const auto labelPointers = pointers(labelCopies);
    const auto argumentPointers = pointers(argumentCopies);
    errorCode = 0;
    return WinToastLib_ShowToast(title.c_str(), body.c_str(), labelPointers.data(),
                                 argumentPointers.data(), count, callback, &errorCode) != 0;
}

bool WinToastNative::Initialize(const std::string& appName, const std::string& company,
                                const std::string& product, const std::string& subProduct,
                                const std::string& version, std::string& errorText) {
    std::array<char, 1024> buffer{};
    auto utf16 = [](const std::string& text) {
        return QString::fromStdString(text).toStdU16String();
    };
    const bool ok = InitializeNative(utf16(appName), utf16(company), utf16(product),
                                     utf16(subProduct), utf16(version), buffer.data());
    // Forces an end to the text whatever was written, so at most 1023 characters are read.
    // errorText is replaced on success too.
    buffer.back() = '\0';
    errorText = buffer.data();
    return ok;
}

void WinToastNative::OnToastActivated(int32_t index, const char16_t* text) {
    const std::string copy = text != nullptr ? ToUtf8(text) : "body_clicked";
    ToastActivationCallback handler;
    {
        // The handler is copied under the lock but called outside it, so it may itself call
        // SetCurrentHandler without deadlock. A call already under way can therefore outlast the
        // handler's removal, and whatever the handler captures must stay alive by itself.
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (handler) {
        handler(index, copy);
    }
}

void WinToastNative::SetCurrentHandler(ToastActivationCallback handler) {
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}

}  // namespace Velloran::Updater
