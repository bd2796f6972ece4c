/*
 * Gives tests control over a fake notification service on a private bus: it starts the server
 * program or attaches to a running one, sends it commands and polls its JSON records until an
 * expected state appears. Requests are blocking calls over the object's own BusClient connection.
 * A started server has to print "ready" before the constructor returns, so later calls find the
 * service in place.
 */
#include "native/toast/tests/support/FakeNotificationServer.h"

#include <signal.h>
#include <systemd/sd-bus.h>

#include <cstdarg>
#include <stdexcept>
#include <thread>

namespace Velloran::Testing {
namespace {

constexpr const char* ServiceName = "org.freedesktop.Notifications";
// Commands use their own path and interface, apart from the notification interface that the tested
// library talks to.
constexpr const char* ControlPath = "/net/velloran/FakeNotifications";
constexpr const char* ControlInterface = "net.velloran.FakeNotifications";

}  // namespace

// Address and bus-client flag must be set before the start. The flag makes the connection register
// with the daemon; without it the connection would be treated as a direct link to a single peer.
BusClient::BusClient(const std::string& address) {
    if (sd_bus_new(&_bus) < 0 || sd_bus_set_address(_bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(_bus, 1) < 0 || sd_bus_start(_bus) < 0) {
        throw std::runtime_error("cannot connect to the private bus " + address);
    }
}

BusClient::~BusClient() {
    // Flushes first, so messages still queued are sent before the connection closes.
    sd_bus_flush_close_unref(_bus);
}

std::string FakeNotificationServer::ProgramPath() {
    return VELLORAN_FAKE_NOTIFICATION_SERVER;
}

// Arguments follow the program path after one space, so "--reject" ends the Exec line with "
// --reject"; with none, the line ends at the path.
std::pair<std::string, std::string> FakeNotificationServer::ServiceFile(
    const std::string& arguments) {
    return {"org.freedesktop.Notifications.service",
            "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + ProgramPath() +
                (arguments.empty() ? "" : " " + arguments) + "\n"};
}

FakeNotificationServer::FakeNotificationServer(const PrivateSessionBus& bus,
                                               std::vector<std::string> arguments)
    : _client(bus.Address()) {
    ProcessStartInfo info;
    info.Argv = {ProgramPath()};
    info.Argv.insert(info.Argv.end(), arguments.begin(), arguments.end());
    info.Stdout = StdStream::Pipe;
    info.Stderr = StdStream::Inherit;
    // Carries the private bus's address, so that the child does not join the user's session bus.
    info.Environment = bus.Environment();
    _process = std::make_unique<Process>(Process::Start(info));
    // Without this wait a test could call the service before it is on the bus.
    if (ReadLineFrom(_process->StdoutFd(), std::chrono::seconds(10)) != "ready") {
        throw std::runtime_error("the fake notification server did not start");
    }
}

FakeNotificationServer::FakeNotificationServer(const PrivateSessionBus& bus, std::nullptr_t)
    : _client(bus.Address()), _attached(true) {}

// A started server is killed and reaped. An attached one is not our child, so it is asked over the
// bus to quit; errors are swallowed because an exception leaving a destructor ends the program.
// After Kill() neither branch applies.
FakeNotificationServer::~FakeNotificationServer() {
    if (_process) {
        _process->Kill(SIGKILL);
        _process->WaitForExit(5000);
    } else if (_attached) {
        try {
            Call("Quit", "");
        } catch (...) {
        }
    }
}

// The types string is an sd-bus signature, and the variadic arguments must match it exactly: "us"
// takes a uint32_t and a C string. An empty signature sends no arguments.
void FakeNotificationServer::Call(const char* method, const char* types, ...) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(_client.Bus(), &call, ServiceName, ControlPath,
                                           ControlInterface, method);
    if (r >= 0 && types[0] != '\0') {
        va_list args;
        va_start(args, types);
        r = sd_bus_message_appendv(call, types, args);
        va_end(args);
    }
    if (r >= 0) {
        // The time-out is in microseconds: 10'000'000 is ten seconds.
        r = sd_bus_call(_client.Bus(), call, 10'000'000, &error, &reply);
    }
    // Copied now because the text belongs to the error, which is freed next.
    const std::string message = error.message ? error.message : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    if (r < 0) {
        throw std::runtime_error(std::string("fake server call ") + method + " failed: " + message);
    }
}

nlohmann::json FakeNotificationServer::Records() {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const char* text = nullptr;
    const int r = sd_bus_call_method(_client.Bus(), ServiceName, ControlPath, ControlInterface,
                                     "Records", &error, &reply, "");
    std::string json;
    if (r >= 0 && sd_bus_message_read(reply, "s", &text) >= 0) {
        // The text points into the reply, so it is copied before the reply is released.
        json = text;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    if (json.empty()) {
        throw std::runtime_error("the fake notification server did not answer");
    }
    return nlohmann::json::parse(json);
}

// Tests the condition before the clock, so it is checked at least once even with a zero time-out.
// A failed Records() call throws instead of counting as not yet done.
bool FakeNotificationServer::WaitForRecords(const std::function<bool(const nlohmann::json&)>& done,
                                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(Records())) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Picks the count-th record: with count 2 it returns index 1, even if a third has arrived. On
// time-out the result is a null JSON value.
nlohmann::json FakeNotificationServer::WaitForNotification(size_t count) {
    nlohmann::json last;
    WaitForRecords([&](const nlohmann::json& records) {
        if (records["notifications"].size() < count) {
            return false;
        }
        last = records["notifications"][count - 1];
        return true;
    });
    return last;
}

void FakeNotificationServer::InvokeAction(uint32_t id, const std::string& key) {
    Call("InvokeAction", "us", id, key.c_str());
}

void FakeNotificationServer::Expire(uint32_t id) {
    // Reason 1 is expiry in the notification protocol; 2, used by Dismiss, is closing by the user.
    Call("CloseWithReason", "uu", id, 1u);
}

void FakeNotificationServer::Dismiss(uint32_t id) {
    Call("CloseWithReason", "uu", id, 2u);
}

// SIGKILL leaves the server no chance to close its notifications, so clients only see its name
// vanish from the bus. Resetting the pointer keeps the destructor from killing it again. An
// attached server is left running.
void FakeNotificationServer::Kill() {
    if (_process) {
        _process->Kill(SIGKILL);
        _process->WaitForExit(5000);
        _process.reset();
    }
}

}  // namespace Velloran::Testing
