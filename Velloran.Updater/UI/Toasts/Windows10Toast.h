#pragma once
#include <string>

#include "UI/IUIImpl.h"

namespace Velloran::Updater {

// The notification back-end for desktops whose notification service shows action
// buttons: each request becomes a notification with one button per UIButton, and Show
// waits until the service reports what the user did.
class Windows10Toast : public IUIImpl {
public:
    static constexpr const char* AppName = "Brennic Velloran Updater";
    static constexpr const char* CompanyName = "Brennic Solution";
    static constexpr const char* ProductName = "Brennic Velloran";
    static constexpr const char* SubProduct = "Updater";

    // Registers the updater once; a failure is logged and leaves it uninitialised.
    void Initialize() override;
    // Answers the pressed button's Id, "toast_activated", "toast_dismissed" or
    // "toast_failed". Throws std::logic_error when not initialised or when the
    // notification cannot be shown.
    std::string Show(const UIOptions& options) override;
    void Cleanup() override;

    bool IsInitialized() const { return _initialized; }

private:
    bool _initialized = false;
};

}  // namespace Velloran::Updater
