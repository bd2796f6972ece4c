#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/Process.h"
#include "native/toast/tests/support/PrivateSessionBus.h"

struct sd_bus;

namespace Velloran::Testing {

// Speaks to a bus as a test would: to drive the fake notification server and to
// impersonate other peers.
class BusClient {
public:
    explicit BusClient(const std::string& address);
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;
    sd_bus* Bus() const { return _bus; }

private:
    sd_bus* _bus = nullptr;
};

// The test's notification service (program velloran_fake_notification_server) on a
// private bus: every call it gets is recorded, and the test plays the user.
class FakeNotificationServer {
public:
    static std::string ProgramPath();
    // A D-Bus service file that starts the fake server on demand.
    static std::pair<std::string, std::string> ServiceFile(const std::string& arguments = "");

    // Starts the server and waits until it owns org.freedesktop.Notifications.
    FakeNotificationServer(const PrivateSessionBus& bus, std::vector<std::string> arguments = {});
    // Attaches to a server started by the bus (activation).
    explicit FakeNotificationServer(const PrivateSessionBus& bus, std::nullptr_t);
    ~FakeNotificationServer();

    // {"notifications": [{id, app_name, summary, body, actions, hints, expire_timeout}],
    //  "close_calls": [id...]}
    nlohmann::json Records();
    // Waits until `done(Records())` holds; false after the time-out.
    bool WaitForRecords(const std::function<bool(const nlohmann::json&)>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The newest notification, waiting for the count-th one to arrive.
    nlohmann::json WaitForNotification(size_t count = 1);

    void InvokeAction(uint32_t id, const std::string& key);  // the user presses; then closed
    void Expire(uint32_t id);                                // the display time passed
    void Dismiss(uint32_t id);                               // the user closed it
    void Kill();                                             // the service crashes

private:
    void Call(const char* method, const char* types, ...);
    std::unique_ptr<Process> _process;
    BusClient _client;
    bool _attached = false;
};

}  // namespace Velloran::Testing
