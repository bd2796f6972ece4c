/*
 * Carries a cancel request from a source to the tokens handed out, and runs the callbacks
 * registered on them. Source, tokens and registrations share one state through a shared_ptr, so it
 * outlives whichever goes first. Cancel sets the flag for good and empties the callback map, while
 * Dispose removes an entry or waits for it to finish. Callbacks run with the mutex released, so
 * they can use these types themselves.
 */
#include "common/Cancellation.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Velloran {
namespace detail {

struct CancellationState {
    std::mutex Mutex;
    std::condition_variable CallbackDone;
    std::atomic<bool> Cancelled{false};
    std::map<uint64_t, std::function<void()>> Callbacks;
    // Ids start at 1 because 0 means "no callback" in RunningId and in a registration.
    uint64_t NextId = 1;
    uint64_t RunningId = 0;
    std::thread::id RunningThread;
};

}  // namespace detail

bool CancellationToken::IsCancellationRequested() const {
    return _state && _state->Cancelled.load(std::memory_order_acquire);
}

void CancellationToken::ThrowIfCancellationRequested() const {
    if (IsCancellationRequested()) {
        throw OperationCanceledException();
    }
}

CancellationRegistration CancellationToken::Register(std::function<void()> callback) const {
    if (!_state) {
        return {};
    }
    {
        std::lock_guard lock(_state->Mutex);
        // Checked under the mutex Cancel holds when it sets the flag, so a callback is either
        // stored before the map is emptied or run below, and none is lost.
        if (!_state->Cancelled.load()) {
            uint64_t id = _state->NextId++;
            _state->Callbacks.emplace(id, std::move(callback));
            return CancellationRegistration(_state, id);
        }
    }
    // The lock is already released here. Unlike in Cancel, an exception from the callback reaches
    // the caller.
    callback();
    return {};
}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : _state(std::move(other._state)), _id(other._id) {
    other._id = 0;
}

CancellationRegistration& CancellationRegistration::operator=(
    CancellationRegistration&& other) noexcept {
    if (this != &other) {
        Dispose();
        _state = std::move(other._state);
        _id = other._id;
        other._id = 0;
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() {
    Dispose();
}

void CancellationRegistration::Dispose() {
    if (!_state || _id == 0) {
        return;
    }
    std::unique_lock lock(_state->Mutex);
    _state->Callbacks.erase(_id);
    // A callback running on another thread may still touch what its owner is about to
    // destroy; wait for it. From inside the callback itself, waiting would deadlock.
    if (_state->RunningId == _id && _state->RunningThread != std::this_thread::get_id()) {
        _state->CallbackDone.wait(lock, [&] { return _state->RunningId != _id; });
    }
    _id = 0;
    lock.unlock();
    _state.reset();
}

CancellationSource::CancellationSource() : _state(std::make_shared<detail::CancellationState>()) {}

bool CancellationSource::IsCancellationRequested() const {
    return _state->Cancelled.load();
}

void CancellationSource::Cancel() {
    std::unique_lock lock(_state->Mutex);
    // A second Cancel returns at once, even if the first is still running callbacks.
    if (_state->Cancelled.exchange(true)) {
        return;
    }
    // Lowest id first, which is the order of registration. The map is looked at afresh each round
    // because Dispose may change it while the lock is released.
    while (!_state->Callbacks.empty()) {
        auto it = _state->Callbacks.begin();
        uint64_t id = it->first;
        std::function<void()> callback = std::move(it->second);
        _state->Callbacks.erase(it);
        _state->RunningId = id;
        _state->RunningThread = std::this_thread::get_id();
        lock.unlock();
        try {
            callback();
        } catch (...) {
            // A failing callback must not keep the others from running.
        }
        lock.lock();
        _state->RunningId = 0;
        _state->CallbackDone.notify_all();
    }
}

}  // namespace Velloran
