#pragma once
#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Velloran::Toast {

// What the notification service reports; raised on the bus thread, in arrival order.
// `sender` is the unique bus name of the peer that sent the signal.
struct NotificationBusEvents {
    std::function<void(const std::string& sender, uint32_t id, const std::string& key)>
        ActionInvoked;
    std::function<void(const std::string& sender, uint32_t id, uint32_t reason)> Closed;
    // The service's name lost the owner `oldOwner` (it exited, crashed or was replaced).
    std::function<void(const std::string& oldOwner)> OwnerLost;
    // The session bus connection broke; no further events come.
    std::function<void()> Disconnected;
};

struct NotifyRequest {
    std::string AppName;
    std::string Summary;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Actions;  // (key, label)
    std::string DesktopEntry;
};

// One session-bus connection to org.freedesktop.Notifications, owned by a thread of its
// own that runs the connection and raises the events. Calls from other threads are
// handed to that thread and waited for, so the connection is only ever used by it.
class NotificationBus {
public:
    static constexpr const char* ServiceName = "org.freedesktop.Notifications";

    // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS) and subscribes to the
    // service's signals. Null when no session bus is reachable.
    static std::unique_ptr<NotificationBus> Connect(NotificationBusEvents events);
    ~NotificationBus();
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    bool IsOpen() const;
    // The service has an owner now or the bus can start one.
    bool IsServiceAvailable();
    // The service's capabilities; empty when it cannot be asked.
    std::vector<std::string> Capabilities();

    struct Accepted {
        uint32_t Id = 0;
        std::string Owner;  // unique name of the service instance that took it
    };
    // Sends Notify. On acceptance `onAccepted` runs on the bus thread before any later
    // event is raised, so the caller can register the notification without a race.
    // Nullopt when the service refused or could not be reached.
    std::optional<Accepted> Notify(const NotifyRequest& request,
                                   const std::function<void(const Accepted&)>& onAccepted);
    // CloseNotification, without starting a service that is not running.
    void Close(uint32_t id);

private:
    NotificationBus() = default;
    // Runs work on the bus thread and waits for it; false when the connection is gone.
    bool Invoke(const std::function<void(sd_bus*)>& work);
    void Run();
    void Wake();
    static int OnSignal(sd_bus_message* message, void* self, sd_bus_error* error);

    sd_bus* _bus = nullptr;
    std::vector<sd_bus_slot*> _slots;
    NotificationBusEvents _events;
    int _wakeFd = -1;
    std::thread _thread;
    std::atomic<std::thread::id> _threadId;

    mutable std::mutex _mutex;
    std::condition_variable _done;
    std::deque<std::function<void()>> _work;
    bool _open = true;
    bool _stopping = false;
};

}  // namespace Velloran::Toast
