#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "native/toast/NotificationBus.h"
#include "native/toast/ToastHandler.h"

namespace Velloran::Toast {

// The process-wide notification kit: registers the application (name, application user
// model ID, desktop entry), shows notifications with action buttons on the session bus and
// routes the service's answers to each notification's handler on the bus thread.
class ToastKit {
public:
    enum class Error : int32_t {
        NoError = 0,
        NotInitialized = 1,
        SystemNotSupported = 2,
        ShellLinkNotCreated = 3,
        InvalidAppUserModelID = 4,
        InvalidParameters = 5,
        InvalidHandler = 6,
        NotDisplayed = 7,
    };

    struct Template {
        std::string FirstLine;
        std::string SecondLine;
        std::vector<std::string> Actions;  // button captions; a button's key is its index
    };

    static ToastKit& Instance();

    // A session bus is reachable and the notification service is running or activatable.
    bool IsCompatible();
    void SetAppName(std::string appName);
    void SetAppUserModelId(std::string appUserModelId);
    // The desktop entry's ID: its file name and the "desktop-entry" hint. It records the
    // application user model ID, rewritten when that changes.
    void SetDesktopEntryId(std::string desktopEntryId);
    // Makes sure the desktop entry exists with the current ID. Once it has succeeded the
    // kit stays initialised for the life of the process.
    bool Initialize(Error* error);
    bool IsInitialized() const;
    // The notification's id (0 or more), or -1 with *error set.
    int64_t ShowToast(const Template& toast, std::shared_ptr<IToastHandler> handler, Error* error);
    // Closes every notification shown so far and forgets them: no events follow.
    void Clear();

private:
    ToastKit() = default;

    struct Shown {
        std::shared_ptr<IToastHandler> Handler;
        std::string Owner;
        uint64_t Generation = 0;
        bool Acted = false;
    };

    std::shared_ptr<NotificationBus> LiveBus();
    NotificationBusEvents EventsFor(uint64_t generation);
    void OnAction(const std::string& sender, uint32_t id, const std::string& key);
    void OnClosed(const std::string& sender, uint32_t id, uint32_t reason);
    void FailWhere(const std::function<bool(const Shown&)>& lost);

    mutable std::mutex _mutex;
    std::shared_ptr<NotificationBus> _bus;
    uint64_t _generation = 0;
    std::string _appName;
    std::string _appUserModelId;
    std::string _desktopEntryId;
    bool _initialized = false;
    std::map<uint32_t, Shown> _shown;
};

}  // namespace Velloran::Toast
