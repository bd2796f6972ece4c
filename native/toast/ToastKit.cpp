/*
 * Shows notifications and tells each one's handler how it ended. Initialize must succeed first, as
 * it puts the desktop entry in place; ShowToast then sends the request and, on acceptance, files
 * the handler in _shown under the notification's id. Bus events look the id up there, and an entry
 * leaves the map on closing, on Clear, or when its service or connection is lost. _mutex guards
 * the settings, the bus pointer and _shown; it is released before handlers run and before waiting
 * on the bus thread, whose events need it.
 */
#include "native/toast/ToastKit.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "native/toast/DesktopEntry.h"

namespace Velloran::Toast {
namespace {

constexpr const char* DefaultAction = "default";

// Empty when the link cannot be read; the error_code overload keeps that from throwing.
std::filesystem::path RunningExecutable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

// Services with "body-markup" read the body as markup; our texts are plain.
std::string EscapeMarkup(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The whole key must be a non-negative number: "2" gives 2, while "2x", "-1" and an empty key give
// nullopt.
std::optional<int32_t> ButtonIndex(const std::string& key) {
    int32_t index = -1;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (ec != std::errc() || end != key.data() + key.size() || index < 0) {
        return std::nullopt;
    }
    return index;
}

// 2 is the user's own dismissal; 4 and unknown numbers are counted with it.
DismissalReason ReasonOf(uint32_t closedReason) {
    switch (closedReason) {
        case 1:
            return DismissalReason::TimedOut;
        case 3:
            return DismissalReason::ApplicationHidden;
        default:
            return DismissalReason::UserCanceled;
    }
}

}  // namespace

ToastKit& ToastKit::Instance() {
    // Never destroyed: the bus thread may still report while the process exits.
    static ToastKit* kit = new ToastKit();
    return *kit;
}

NotificationBusEvents ToastKit::EventsFor(uint64_t generation) {
    NotificationBusEvents events;
    events.ActionInvoked = [this](const std::string& sender, uint32_t id, const std::string& key) {
        OnAction(sender, id, key);
    };
    events.Closed = [this](const std::string& sender, uint32_t id, uint32_t reason) {
        OnClosed(sender, id, reason);
    };
    events.OwnerLost = [this](const std::string& oldOwner) {
        FailWhere([&](const Shown& shown) { return shown.Owner == oldOwner; });
    };
    // Matched by generation rather than owner, since a newer connection may already have
    // notifications of its own in _shown. The number is captured by value because _generation
    // moves on.
    events.Disconnected = [this, generation] {
        FailWhere([&](const Shown& shown) { return shown.Generation == generation; });
    };
    return events;
}

std::shared_ptr<NotificationBus> ToastKit::LiveBus() {
    std::shared_ptr<NotificationBus> stale;
    {
        std::lock_guard lock(_mutex);
        if (_bus && _bus->IsOpen()) {
            return _bus;
        }
        stale = std::move(_bus);
    }
    stale.reset();  // joins its thread, which may be reporting to us: no lock held
    std::lock_guard lock(_mutex);
    const uint64_t generation = ++_generation;
    // Events of the new connection wait for _mutex, so none is handled before _bus is set. After a
    // null result the next call tries again.
    _bus = NotificationBus::Connect(EventsFor(generation));
    return _bus;
}

bool ToastKit::IsCompatible() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto bus = LiveBus();
        if (!bus) {
            return false;
        }
        if (bus->IsServiceAvailable()) {
            return true;
        }
        // With the connection still open, the "no" is a real answer; a broken one gives false
        // merely because the question could not be asked.
        if (bus->IsOpen()) {
            return false;
        }
        // The old connection had just broken: ask once more on a fresh one.
    }
    return false;
}

void ToastKit::SetAppName(std::string appName) {
    std::lock_guard lock(_mutex);
    _appName = std::move(appName);
}

void ToastKit::SetAppUserModelId(std::string appUserModelId) {
    std::lock_guard lock(_mutex);
    _appUserModelId = std::move(appUserModelId);
}

// Sent as the hint with each notification, so it must name the entry that Initialize made.
void ToastKit::SetDesktopEntryId(std::string desktopEntryId) {
    std::lock_guard lock(_mutex);
    _desktopEntryId = std::move(desktopEntryId);
}

bool ToastKit::IsInitialized() const {
    std::lock_guard lock(_mutex);
    return _initialized;
}

bool ToastKit::Initialize(Error* error) {
    std::string appName;
    std::string id;
    std::string entryId;
    {
        std::lock_guard lock(_mutex);
        appName = _appName;
        id = _appUserModelId;
        entryId = _desktopEntryId;
    }
    auto fail = [&](Error code) {
        if (error != nullptr) {
            *error = code;
        }
        return false;
    };
    if (appName.empty() || id.empty()) {
        return fail(Error::InvalidParameters);
    }
    const auto path = entryId.empty() ? std::nullopt : DesktopEntry::PathFor(entryId);
    // PathFor returns nullopt for an unusable id and for an unknown data folder alike, so both end
    // in this code.
    if (!path) {
        return fail(Error::InvalidAppUserModelID);
    }
    if (!DesktopEntry::Ensure(*path, appName, id, RunningExecutable())) {
        return fail(Error::ShellLinkNotCreated);
    }
    std::lock_guard lock(_mutex);
    _initialized = true;
    if (error != nullptr) {
        *error = Error::NoError;
    }
    return true;
}

// Returns the notification's id, or -1 on failure; ids are 32-bit unsigned, so in an int64_t the
// two cannot collide. Blocks until the service has answered or the call fails.
int64_t ToastKit::ShowToast(const Template& toast, std::shared_ptr<IToastHandler> handler,
                            Error* error) {
    auto fail = [&](Error code) -> int64_t {
        *error = code;
        return -1;
    };
    if (!IsInitialized()) {
        return fail(Error::NotInitialized);
    }
    if (!handler) {
        return fail(Error::InvalidHandler);
    }
    const auto bus = LiveBus();
    if (!bus) {
        return fail(Error::NotDisplayed);
    }
    NotifyRequest request;
    {
        std::lock_guard lock(_mutex);
        request.AppName = _appName;
        request.DesktopEntry = _desktopEntryId;
    }
    const auto capabilities = bus->Capabilities();
    const bool markup =
        std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
    request.Summary = toast.FirstLine;
    request.Body = markup ? EscapeMarkup(toast.SecondLine) : toast.SecondLine;
    // Services that list the actions (dunst's context menu) show the body click by the
    // notification's title rather than as a blank entry.
    request.Actions.emplace_back(DefaultAction, toast.FirstLine);
    // The position is the key: button 1 goes out as "1" and ButtonIndex turns it back in OnAction.
    for (size_t i = 0; i < toast.Actions.size(); ++i) {
        request.Actions.emplace_back(std::to_string(i), toast.Actions[i]);
    }
    uint64_t generation = 0;
    {
        std::lock_guard lock(_mutex);
        generation = _generation;
    }
    const auto accepted = bus->Notify(request, [&](const NotificationBus::Accepted& accepted) {
        // Runs on the bus thread while the caller waits in Notify, so _mutex must not be held
        // across that call.
        std::lock_guard lock(_mutex);
        _shown[accepted.Id] = Shown{handler, accepted.Owner, generation, false};
    });
    if (!accepted) {
        return fail(Error::NotDisplayed);
    }
    *error = Error::NoError;
    return accepted->Id;
}

void ToastKit::Clear() {
    std::vector<uint32_t> ids;
    std::shared_ptr<NotificationBus> bus;
    {
        std::lock_guard lock(_mutex);
        for (const auto& [id, shown] : _shown) {
            ids.push_back(id);
        }
        // Emptied before the closing, so the NotificationClosed signals find no entry and the
        // handlers hear nothing of it.
        _shown.clear();
        bus = _bus;
    }
    if (!bus || !bus->IsOpen()) {
        return;
    }
    // Close waits for the bus thread, which may itself be waiting for _mutex in an event, so the
    // lock must be released by now.
    for (const uint32_t id : ids) {
        bus->Close(id);
    }
}

void ToastKit::OnAction(const std::string& sender, uint32_t id, const std::string& key) {
    std::shared_ptr<IToastHandler> handler;
    {
        std::lock_guard lock(_mutex);
        const auto it = _shown.find(id);
        if (it == _shown.end() || it->second.Owner != sender) {
            return;  // not ours, or not from the service that holds it
        }
        it->second.Acted = true;
        // The copied pointer keeps the handler alive once the lock is gone, when Clear may drop
        // the entry or the callback may call back into the kit.
        handler = it->second.Handler;
    }
    if (key == DefaultAction) {
        handler->ToastActivated();
    } else if (const auto index = ButtonIndex(key)) {
        handler->ToastActivated(*index);
    } else {
        handler->ToastActivated();
    }
}

void ToastKit::OnClosed(const std::string& sender, uint32_t id, uint32_t reason) {
    std::shared_ptr<IToastHandler> handler;
    {
        std::lock_guard lock(_mutex);
        const auto it = _shown.find(id);
        if (it == _shown.end() || it->second.Owner != sender) {
            return;
        }
        const bool acted = it->second.Acted;
        handler = it->second.Handler;
        // Erased before reporting, so a second close signal or a later loss finds nothing and the
        // handler gets one ending at most.
        _shown.erase(it);
        if (acted) {
            return;  // closing after a choice is the service tidying up
        }
    }
    handler->ToastDismissed(ReasonOf(reason));
}

// The predicate runs under _mutex and must not lock it; the handlers run after it is released.
void ToastKit::FailWhere(const std::function<bool(const Shown&)>& lost) {
    std::vector<std::shared_ptr<IToastHandler>> failed;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _shown.begin(); it != _shown.end();) {
            if (lost(it->second)) {
                // A notification already acted on is dropped without a failure, since its handler
                // has had its answer.
                if (!it->second.Acted) {
                    failed.push_back(it->second.Handler);
                }
                it = _shown.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& handler : failed) {
        handler->ToastFailed();
    }
}

}  // namespace Velloran::Toast
