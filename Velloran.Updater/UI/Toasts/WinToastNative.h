#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Velloran::Updater {

// Binds the notification exports linked into the updater (WinToastLib_*) and turns their
// C callback into calls of one process-wide handler.
class WinToastNative {
public:
    using ToastActivationCallback = std::function<void(int32_t index, const std::string& text)>;

    static bool InitializeNative(const std::u16string& appName, const std::u16string& company,
                                 const std::u16string& product, const std::u16string& subProduct,
                                 const std::u16string& version, char* errorBuffer);
    // The arrays are copied for the call; a null entry stays null. errorCode is set to 0
    // before the call.
    static bool ShowToastNative(const std::u16string& title, const std::u16string& body,
                                const std::vector<const char16_t*>& labels,
                                const std::vector<const char16_t*>& arguments, int32_t count,
                                void (*callback)(int32_t, const char16_t*), int32_t& errorCode);

    // InitializeNative with a 1024-byte buffer; errorText gets what the export wrote.
    static bool Initialize(const std::string& appName, const std::string& company,
                           const std::string& product, const std::string& subProduct,
                           const std::string& version, std::string& errorText);

    // Entry point of the notification layer: copies the text ("body_clicked" for null)
    // and hands it to the current handler, if any. Runs on the layer's threads.
    static void OnToastActivated(int32_t index, const char16_t* text);

    // The handler that receives events from now on; null drops them.
    static void SetCurrentHandler(ToastActivationCallback handler);
};

}  // namespace Velloran::Updater
