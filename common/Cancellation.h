#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace Velloran {

// Raised by operations that stop because their token was cancelled.
class OperationCanceledException : public std::runtime_error {
public:
    OperationCanceledException() : std::runtime_error("The operation was canceled.") {}
    using std::runtime_error::runtime_error;
};

class CancellationRegistration;
namespace detail {
struct CancellationState;
}

// Cheap to copy; a default-constructed token can never be cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    bool IsCancellationRequested() const;
    bool CanBeCanceled() const { return static_cast<bool>(_state); }
    void ThrowIfCancellationRequested() const;
    // The callback runs once on cancel (at once, on this thread, when already cancelled).
    // It runs on the thread that calls Cancel, so keep it short.
    CancellationRegistration Register(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
        : _state(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> _state;
};

// Unregisters its callback on destruction; waits if the callback is running.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    ~CancellationRegistration();
    void Dispose();

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<detail::CancellationState> state, uint64_t id)
        : _state(std::move(state)), _id(id) {}
    std::shared_ptr<detail::CancellationState> _state;
    uint64_t _id = 0;
};

class CancellationSource {
public:
    CancellationSource();
    CancellationToken Token() const { return CancellationToken(_state); }
    void Cancel();
    bool IsCancellationRequested() const;

private:
    std::shared_ptr<detail::CancellationState> _state;
};

}  // namespace Velloran
