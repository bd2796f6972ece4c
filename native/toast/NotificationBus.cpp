/*
 * Runs a session-bus connection on its own thread and turns its signals into callbacks. Run
 * alternates between letting sd-bus dispatch messages, executing work that Invoke queued, and
 * sleeping in poll until the socket or the eventfd wakes it. Calls to the service pack their bus
 * traffic into a function, hand it to Invoke and block until it has run or the connection has
 * ended. _mutex guards the queue and the state flags, not the connection itself, and is not held
 * while work or callbacks run.
 */
#include "native/toast/NotificationBus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace Velloran::Toast {
namespace {

constexpr const char* ObjectPath = "/org/freedesktop/Notifications";
constexpr const char* DBusName = "org.freedesktop.DBus";
// In microseconds: 10 seconds here and 5 below. These calls block the bus thread, so no event is
// raised while one waits.
constexpr uint64_t QueryTimeoutUs = 10'000'000;
constexpr uint64_t CloseTimeoutUs = 5'000'000;

// Frees an sd-bus message or error at scope end.
struct MessageRef {
    sd_bus_message* Value = nullptr;
    ~MessageRef() { sd_bus_message_unref(Value); }
};
struct ErrorRef {
    sd_bus_error Value = SD_BUS_ERROR_NULL;
    ~ErrorRef() { sd_bus_error_free(&Value); }
};

// Takes over the array and its strings, which sd_bus_message_read_strv allocates for its caller:
// both are freed here, so strv is unusable afterwards.
std::vector<std::string> TakeStrv(char** strv) {
    std::vector<std::string> out;
    if (strv == nullptr) {
        return out;
    }
    for (char** p = strv; *p != nullptr; ++p) {
        out.emplace_back(*p);
        free(*p);
    }
    free(strv);
    return out;
}

// The fields must follow Notify's signature susssasa{sv}i in order. The 0u asks for a new
// notification rather than replacing one, and the final -1 leaves the display time to the service.
bool AppendNotify(sd_bus_message* m, const NotifyRequest& request) {
    if (sd_bus_message_append(m, "susss", request.AppName.c_str(), 0u, "", request.Summary.c_str(),
                              request.Body.c_str()) < 0 ||
        sd_bus_message_open_container(m, 'a', "s") < 0) {
        return false;
    }
    for (const auto& [key, label] : request.Actions) {
        if (sd_bus_message_append(m, "ss", key.c_str(), label.c_str()) < 0) {
            return false;
        }
    }
    return sd_bus_message_close_container(m) >= 0 &&
           sd_bus_message_append(m, "a{sv}", 1, "desktop-entry", "s",
                                 request.DesktopEntry.c_str()) >= 0 &&
           sd_bus_message_append(m, "i", -1) >= 0;
}

// sd-bus gives an absolute time on the monotonic clock, while poll wants milliseconds from now; -1
// sleeps until a descriptor is ready.
int PollTimeoutMs(sd_bus* bus) {
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000;
    if (until <= nowUs) {
        return 0;
    }
    // Rounds up: 1500 microseconds left give (1500 + 999) / 1000 = 2 ms. Rounding down would wake
    // too early and spin through zero waits until the deadline.
    return static_cast<int>(std::min<uint64_t>((until - nowUs + 999) / 1000, INT_MAX));
}

}  // namespace

std::unique_ptr<NotificationBus> NotificationBus::Connect(NotificationBusEvents events) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return nullptr;
    }
    // From here the object owns the connection, so each early return below cleans up through the
    // destructor.
    std::unique_ptr<NotificationBus> self(new NotificationBus());
    self->_bus = bus;
    self->_events = std::move(events);
    // Senders are checked in the handlers: any peer may emit these signals.
    const char* rules[] = {
        "type='signal',interface='org.freedesktop.Notifications',member='ActionInvoked',"
        "path='/org/freedesktop/Notifications'",
        "type='signal',interface='org.freedesktop.Notifications',member='NotificationClosed',"
        "path='/org/freedesktop/Notifications'",
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',path='/org/freedesktop/DBus',"
        "arg0='org.freedesktop.Notifications'",
    };
    for (const char* rule : rules) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_match(bus, &slot, rule, &NotificationBus::OnSignal, self.get()) < 0) {
            return nullptr;
        }
        self->_slots.push_back(slot);
    }
    self->_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (self->_wakeFd < 0) {
        return nullptr;
    }
    // The thread starts last: it has the connection to itself from now on, and Run needs the
    // matches and the eventfd in place.
    self->_thread = std::thread([raw = self.get()] { raw->Run(); });
    return self;
}

NotificationBus::~NotificationBus() {
    {
        // Setting the flag under the lock and then waking ends a sleeping poll, and Run sees the
        // flag on its next round.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    Wake();
    if (_thread.joinable()) {
        // The last owner may be one of our own event handlers.
        if (std::this_thread::get_id() == _thread.get_id()) {
            _thread.detach();
        } else {
            _thread.join();
        }
    }
    for (sd_bus_slot* slot : _slots) {
        sd_bus_slot_unref(slot);
    }
    sd_bus_flush_close_unref(_bus);
    if (_wakeFd >= 0) {
        close(_wakeFd);
    }
}

bool NotificationBus::IsOpen() const {
    std::lock_guard lock(_mutex);
    return _open;
}

void NotificationBus::Wake() {
    if (_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(_wakeFd, &one, sizeof one);
    }
}

bool NotificationBus::Invoke(const std::function<void(sd_bus*)>& work) {
    if (std::this_thread::get_id() == _threadId) {
        // An event handler calling back in: the connection is ours already.
        work(_bus);
        return true;
    }
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard lock(_mutex);
        // Checked under the lock that Run takes for its final clear, so no item can slip into the
        // queue after it and wait unserved.
        if (!_open || _stopping) {
            return false;
        }
        // work is captured by reference, which is valid because Invoke returns only once the item
        // has run or Run has cleared the queue.
        _work.push_back([this, &work, done] {
            work(_bus);
            std::lock_guard inner(_mutex);
            *done = true;
            _done.notify_all();
        });
    }
    Wake();
    std::unique_lock lock(_mutex);
    // Waiting callers share _done, so each checks its own flag on waking; !_open frees those whose
    // item was dropped.
    _done.wait(lock, [&] { return *done || !_open; });
    return *done;
}

void NotificationBus::Run() {
    _threadId = std::this_thread::get_id();
    for (;;) {
        int r = 0;
        // Messages that sd-bus has already read sit in its own queue, where poll cannot see them,
        // so they are dispatched before sleeping.
        do {
            r = sd_bus_process(_bus, nullptr);
        } while (r > 0);
        if (r < 0 || sd_bus_is_open(_bus) <= 0) {
            break;
        }
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(_mutex);
            // A requested stop skips the Disconnected callback below, which is for a lost
            // connection.
            if (_stopping) {
                return;
            }
            // The items lock _mutex to report completion, so they are taken out here and run
            // without it.
            work.swap(_work);
        }
        if (!work.empty()) {
            for (auto& item : work) {
                item();
            }
            continue;  // calls may have queued messages: process them before sleeping
        }
        pollfd fds[2] = {{sd_bus_get_fd(_bus), static_cast<short>(sd_bus_get_events(_bus)), 0},
                         {_wakeFd, POLLIN, 0}};
        if (poll(fds, 2, PollTimeoutMs(_bus)) < 0 && errno != EINTR) {
            break;
        }
        // Reading resets the counter; otherwise poll would return at once on each round.
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(_wakeFd, &count, sizeof count);
        }
    }
    {
        std::lock_guard lock(_mutex);
        _open = false;
        _work.clear();
        _done.notify_all();
    }
    // Called after _mutex is released: ToastKit holds its own mutex while IsOpen takes this one,
    // so calling out under the lock would take the two in the opposite order and could deadlock.
    if (_events.Disconnected) {
        _events.Disconnected();
    }
}

int NotificationBus::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NotificationBus*>(userdata);
    const char* senderText = sd_bus_message_get_sender(message);
    const std::string sender = senderText != nullptr ? senderText : "";
    if (sd_bus_message_is_signal(message, ServiceName, "ActionInvoked")) {
        uint32_t id = 0;
        const char* key = nullptr;
        if (sd_bus_message_read(message, "us", &id, &key) >= 0 && self->_events.ActionInvoked) {
            self->_events.ActionInvoked(sender, id, key);
        }
    } else if (sd_bus_message_is_signal(message, ServiceName, "NotificationClosed")) {
        uint32_t id = 0;
        uint32_t reason = 0;
        if (sd_bus_message_read(message, "uu", &id, &reason) >= 0 && self->_events.Closed) {
            self->_events.Closed(sender, id, reason);
        }
    } else if (sd_bus_message_is_signal(message, DBusName, "NameOwnerChanged") &&
               sender == DBusName) {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        // Only the loss of an owner counts: an old owner ":1.42" raises the event whether the new
        // one is empty or ":1.43", while a first start, with no old owner, does not.
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) >= 0 &&
            std::string_view(name) == ServiceName && oldOwner[0] != '\0' &&
            self->_events.OwnerLost) {
            self->_events.OwnerLost(oldOwner);
        }
    }
    return 0;
}

bool NotificationBus::IsServiceAvailable() {
    bool available = false;
    Invoke([&](sd_bus* bus) {
        ErrorRef error;
        MessageRef reply;
        // sd-bus reads a boolean into an int, so a bool would be too small.
        int hasOwner = 0;
        if (sd_bus_call_method(bus, DBusName, "/org/freedesktop/DBus", DBusName, "NameHasOwner",
                               &error.Value, &reply.Value, "s", ServiceName) >= 0 &&
            sd_bus_message_read(reply.Value, "b", &hasOwner) >= 0 && hasOwner) {
            available = true;
            return;
        }
        // No owner yet, but the bus may be able to start the service on demand.
        ErrorRef listError;
        MessageRef list;
        char** names = nullptr;
        if (sd_bus_call_method(bus, DBusName, "/org/freedesktop/DBus", DBusName,
                               "ListActivatableNames", &listError.Value, &list.Value, "") >= 0 &&
            sd_bus_message_read_strv(list.Value, &names) >= 0) {
            const auto all = TakeStrv(names);
            available = std::find(all.begin(), all.end(), ServiceName) != all.end();
        }
    });
    return available;
}

std::vector<std::string> NotificationBus::Capabilities() {
    std::vector<std::string> capabilities;
    Invoke([&](sd_bus* bus) {
        MessageRef call;
        MessageRef reply;
        ErrorRef error;
        char** strv = nullptr;
        if (sd_bus_message_new_method_call(bus, &call.Value, ServiceName, ObjectPath, ServiceName,
                                           "GetCapabilities") >= 0 &&
            sd_bus_call(bus, call.Value, QueryTimeoutUs, &error.Value, &reply.Value) >= 0 &&
            sd_bus_message_read_strv(reply.Value, &strv) >= 0) {
            capabilities = TakeStrv(strv);
        }
    });
    return capabilities;
}

std::optional<NotificationBus::Accepted> NotificationBus::Notify(
    const NotifyRequest& request, const std::function<void(const Accepted&)>& onAccepted) {
    std::optional<Accepted> accepted;
    Invoke([&](sd_bus* bus) {
        MessageRef call;
        MessageRef reply;
        ErrorRef error;
        uint32_t id = 0;
        if (sd_bus_message_new_method_call(bus, &call.Value, ServiceName, ObjectPath, ServiceName,
                                           "Notify") < 0 ||
            !AppendNotify(call.Value, request) ||
            sd_bus_call(bus, call.Value, 0, &error.Value, &reply.Value) < 0 ||
            sd_bus_message_read(reply.Value, "u", &id) < 0 || id == 0) {
            return;  // id 0 is never a valid notification
        }
        // The call goes to the well-known name, but the reply carries the unique name of the
        // instance that answered, which later signals are checked against.
        const char* owner = sd_bus_message_get_sender(reply.Value);
        accepted = Accepted{id, owner != nullptr ? owner : ""};
        // Signals that arrive while sd_bus_call waits are queued for a later sd_bus_process, so
        // none for this id is raised before this returns.
        onAccepted(*accepted);
    });
    return accepted;
}

void NotificationBus::Close(uint32_t id) {
    Invoke([&](sd_bus* bus) {
        MessageRef call;
        MessageRef reply;
        ErrorRef error;
        if (sd_bus_message_new_method_call(bus, &call.Value, ServiceName, ObjectPath, ServiceName,
                                           "CloseNotification") >= 0 &&
            sd_bus_message_set_auto_start(call.Value, 0) >= 0 &&
            sd_bus_message_append(call.Value, "u", id) >= 0) {
            sd_bus_call(bus, call.Value, CloseTimeoutUs, &error.Value, &reply.Value);
        }
    });
}

}  // namespace Velloran::Toast
