#include "Infrastructure/Sha256.h"

namespace Velloran::Daemon {

BackgroundSha256::BackgroundSha256() : _thread([this] { Run(); }) {}

BackgroundSha256::~BackgroundSha256() {
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _changed.notify_all();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void BackgroundSha256::Run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _hasPending || _stop; });
        // A stop request does not drop a waiting piece: the thread returns only when nothing is
        // pending.
        if (!_hasPending) {
            return;
        }
        _working.swap(_pending);
        _hasPending = false;
        _busy = true;
        lock.unlock();
        // Wakes a caller blocked in Add before the hashing starts, so it can hand over the next
        // piece meanwhile.
        _changed.notify_all();
        try {
            _hash.Update(_working.data(), _working.size());
        } catch (...) {
            // An exception leaving the thread would end the process, so it is kept for
            // FinalHexUpper to rethrow.
            _failure = std::current_exception();
        }
        lock.lock();
        _busy = false;
        _changed.notify_all();
    }
}

void BackgroundSha256::Add(std::vector<uint8_t>& bytes) {
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return !_hasPending; });
        _pending.swap(bytes);
        _hasPending = true;
    }
    _changed.notify_all();
}

std::string BackgroundSha256::FinalHexUpper() {
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return !_hasPending && !_busy; });
        _stop = true;
    }
    _changed.notify_all();
    // After the join this thread alone uses _hash and _failure, so both are read without the lock.
    _thread.join();
    if (_failure) {
        std::rethrow_exception(_failure);
    }
    return _hash.FinalHexUpper();
}

}  // namespace Velloran::Daemon
