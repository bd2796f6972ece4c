// A notification service for tests: owns org.freedesktop.Notifications on the bus named by
// $DBUS_STARTER_ADDRESS or $DBUS_SESSION_BUS_ADDRESS, records every call, and lets the test
// act as the user through net.velloran.FakeNotifications. Prints "ready" once it owns the
// name. Options: --capabilities=a,b,c  --reject (Notify fails).
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

constexpr const char* Path = "/org/freedesktop/Notifications";
// Serves both as the interface name and as the bus name that main requests.
constexpr const char* Interface = "org.freedesktop.Notifications";
constexpr const char* ControlPath = "/net/velloran/FakeNotifications";
constexpr const char* ControlInterface = "net.velloran.FakeNotifications";

nlohmann::json g_notifications = nlohmann::json::array();
nlohmann::json g_closeCalls = nlohmann::json::array();
// Ids still on display. Only the presence of a key matters, and closing removes it.
std::map<uint32_t, bool> g_live;
std::vector<std::string> g_capabilities = {"actions", "body"};
bool g_reject = false;
bool g_quit = false;
uint32_t g_nextId = 1;

// Erasing first gives each id at most one NotificationClosed signal; closing an unknown or already
// closed id emits nothing.
void EmitClosed(sd_bus* bus, uint32_t id, uint32_t reason) {
    if (g_live.erase(id) > 0) {
        sd_bus_emit_signal(bus, Path, Interface, "NotificationClosed", "uu", id, reason);
    }
}

// Reads the arguments strictly in the order of the signature susssasa{sv}i, because each read
// moves the message's cursor. A rejected or unreadable call is not recorded and uses up no id.
int Notify(sd_bus_message* m, void*, sd_bus_error* error) {
    if (g_reject) {
        return sd_bus_error_set(error, "org.freedesktop.Notifications.Error.Rejected",
                                "rejected by the test");
    }
    const char *app, *icon, *summary, *body;
    uint32_t replaces = 0;
    char** actions = nullptr;
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0 || (r = sd_bus_message_read_strv(m, &actions)) < 0) {
        return r;
    }
    nlohmann::json record = {{"app_name", app}, {"summary", summary}, {"body", body}};
    record["actions"] = nlohmann::json::array();
    // Keys and captions are kept in one flat list, as sent. Unlike the strings read above, which
    // belong to the message, this array and its strings are allocated for the caller and must be
    // freed here.
    for (char** a = actions; a && *a; ++a) {
        record["actions"].push_back(*a);
        free(*a);
    }
    free(actions);
    record["hints"] = nlohmann::json::object();
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
        return r;
    }
    // Enters one dictionary entry per round; the result is 0 when the array has no more.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const char* contents = nullptr;
        sd_bus_message_peek_type(m, nullptr, &contents);
        // Only string hints keep their value. Others are recorded as null, so a test can still see
        // that the key was sent.
        if (contents != nullptr && std::strcmp(contents, "s") == 0) {
            const char* value = nullptr;
            sd_bus_message_read(m, "v", "s", &value);
            record["hints"][key] = value;
        } else {
            // The variant has to be consumed even though its value is not kept, since sd-bus
            // refuses to leave a container with unread contents.
            sd_bus_message_skip(m, "v");
            record["hints"][key] = nullptr;
        }
        sd_bus_message_exit_container(m);
    }
    // Leaves the array so that the next read finds the timeout.
    sd_bus_message_exit_container(m);
    int32_t timeout = 0;
    if ((r = sd_bus_message_read(m, "i", &timeout)) < 0) {
        return r;
    }
    const uint32_t id = g_nextId++;
    record["id"] = id;
    record["expire_timeout"] = timeout;
    g_notifications.push_back(record);
    g_live[id] = true;
    return sd_bus_reply_method_return(m, "u", id);
}

int CloseNotification(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t id = 0;
    const int r = sd_bus_message_read(m, "u", &id);
    if (r < 0) {
        return r;
    }
    // Recorded even when the id is not live, so tests see every close request that could be read.
    g_closeCalls.push_back(id);
    // Reason 3 is the specification's value for a notification closed by this call. The signal
    // goes out before the reply.
    EmitClosed(sd_bus_message_get_bus(m), id, 3);
    return sd_bus_reply_method_return(m, "");
}

int GetCapabilities(sd_bus_message* m, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) {
        r = sd_bus_message_open_container(reply, 'a', "s");
        for (const auto& c : g_capabilities) {
            sd_bus_message_append(reply, "s", c.c_str());
        }
        sd_bus_message_close_container(reply);
        // With a null bus, sd-bus sends the reply on the bus the message belongs to.
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return r;
}

int GetServerInformation(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "fake", "velloran", "1", "1.2");
}

// Returns everything recorded so far as one JSON text, without resetting it.
int Records(sd_bus_message* m, void*, sd_bus_error*) {
    const nlohmann::json all = {{"notifications", g_notifications}, {"close_calls", g_closeCalls}};
    return sd_bus_reply_method_return(m, "s", all.dump().c_str());
}

int InvokeAction(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t id = 0;
    const char* key = nullptr;
    const int r = sd_bus_message_read(m, "us", &id, &key);
    if (r < 0) {
        return r;
    }
    sd_bus* bus = sd_bus_message_get_bus(m);
    // Emitted for whatever id is given, live or not, and ahead of the closing signal, so a client
    // learns of the action before the notification is gone.
    sd_bus_emit_signal(bus, Path, Interface, "ActionInvoked", "us", id, key);
    EmitClosed(bus, id, 2);  // as real services do after an action
    return sd_bus_reply_method_return(m, "");
}

// Lets a test choose the reason, for example 1 for expiry or 2 for dismissal by the user.
int CloseWithReason(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t id = 0;
    uint32_t reason = 0;
    const int r = sd_bus_message_read(m, "uu", &id, &reason);
    if (r < 0) {
        return r;
    }
    EmitClosed(sd_bus_message_get_bus(m), id, reason);
    return sd_bus_reply_method_return(m, "");
}

int Quit(sd_bus_message* m, void*, sd_bus_error*) {
    // The main loop sees this only after the handler has returned, so the reply is still queued
    // and the final flush sends it.
    g_quit = true;
    return sd_bus_reply_method_return(m, "");
}

// The signatures must agree with what the handlers read and reply, because sd-bus checks calls
// against this table before running a handler.
const sd_bus_vtable Service[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", CloseNotification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", GetCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", GetServerInformation,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END};

// The test's controls have their own path and interface, which keeps the notification interface
// like that of a real service.
const sd_bus_vtable Control[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Records", "", "s", Records, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("InvokeAction", "us", "", InvokeAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseWithReason", "uu", "", CloseWithReason, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", Quit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reject") {
            g_reject = true;
        } else if (arg.rfind("--capabilities=", 0) == 0) {
            g_capabilities.clear();
            // 15 is the length of "--capabilities=".
            std::string list = arg.substr(15);
            // For "a,b" the rounds take "a" from 0 and "b" from 2, then start becomes 4 and the
            // loop ends. Empty items are skipped, so an empty list leaves no capabilities.
            for (size_t start = 0; start <= list.size();) {
                const size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start) {
                    g_capabilities.push_back(list.substr(start, comma - start));
                }
                start = comma + 1;
            }
        }
    }
    // A bus daemon sets this variable for services it starts itself, so it wins over the session
    // address.
    const char* address = std::getenv("DBUS_STARTER_ADDRESS");
    if (address == nullptr) {
        address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    }
    sd_bus* bus = nullptr;
    // The order matters: the address and the client mode must be set before the start, and both
    // tables are added before the name is requested, so a client that sees the name also finds the
    // methods.
    if (address == nullptr || sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, Path, Interface, Service, nullptr) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, ControlPath, ControlInterface, Control, nullptr) <
            0 ||
        sd_bus_request_name(bus, Interface, 0) < 0) {
        std::fprintf(stderr, "fake notification server: cannot serve on the bus\n");
        return 1;
    }
    std::printf("ready\n");
    // Output to a pipe is buffered, so without the flush a parent waiting for "ready" would not
    // see it.
    std::fflush(stdout);
    while (!g_quit) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return 1;
        }
        // Waits only when nothing was left to process; after a handled message the loop first
        // looks for another one.
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 1;
        }
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
