/*
 * Checks when cancellation callbacks run and how disposing a registration interacts with them:
 * once per source, at once when registered late, not after disposal. The two threaded tests cover
 * disposal during a running callback, from another thread and from the callback itself. Both bound
 * their wait for the other thread to ten seconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "common/Cancellation.h"

using namespace Velloran;
using namespace std::chrono_literals;

TEST(Cancellation, DefaultTokenIsNeverCancelled) {
    CancellationToken token;
    EXPECT_FALSE(token.CanBeCanceled());
    EXPECT_FALSE(token.IsCancellationRequested());
    EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
}

TEST(Cancellation, CancelRunsEachCallbackOnce) {
    CancellationSource source;
    int calls = 0;
    // The registrations are kept in variables because destroying one disposes it, and its callback
    // would then not run.
    auto r1 = source.Token().Register([&] { ++calls; });
    auto r2 = source.Token().Register([&] { calls += 10; });
    source.Cancel();
    source.Cancel();
    // The different steps, 1 and 10, show which callback was missed or repeated; a second full run
    // would give 22.
    EXPECT_EQ(calls, 11);
    EXPECT_TRUE(source.Token().IsCancellationRequested());
    EXPECT_THROW(source.Token().ThrowIfCancellationRequested(), OperationCanceledException);
}

TEST(Cancellation, RegisteringAfterCancelRunsAtOnce) {
    CancellationSource source;
    source.Cancel();
    bool ran = false;
    auto r = source.Token().Register([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(Cancellation, DisposedRegistrationIsNotCalled) {
    CancellationSource source;
    bool ran = false;
    {
        auto r = source.Token().Register([&] { ran = true; });
    }
    source.Cancel();
    EXPECT_FALSE(ran);
}

TEST(Cancellation, DisposeWaitsForARunningCallback) {
    CancellationSource source;
    std::atomic<bool> started{false}, finished{false};
    // Held by pointer so that the test can destroy the registration at a chosen moment.
    auto registration = std::make_unique<CancellationRegistration>(source.Token().Register([&] {
        started = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    }));
    std::thread canceller([&] { source.Cancel(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Disposing before the callback has started would merely unregister it and test nothing.
    while (!started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(started) << "the callback never ran";
    // The callback is most likely still sleeping here, so a reset that did not wait would leave
    // finished false.
    registration.reset();
    EXPECT_TRUE(finished);
    canceller.join();
}

// What the cancelling thread touches, shared with it: a deadlocked thread is left behind.
struct SelfDisposing {
    CancellationSource Source;
    CancellationRegistration Registration;
    std::atomic<bool> Ran{false};
};

TEST(Cancellation, CallbackMayDisposeItsOwnRegistration) {
    auto state = std::make_shared<SelfDisposing>();
    // Captures a raw pointer, since a shared_ptr would make the state own a callback that owns the
    // state. The thread below keeps the state alive during the call.
    state->Registration = state->Source.Token().Register([raw = state.get()] {
        raw->Ran = true;
        raw->Registration.Dispose();
    });
    std::promise<void> cancelled;
    std::future<void> done = cancelled.get_future();
    // Detached, because joining a deadlocked thread would hang the whole test run instead of
    // failing this test.
    std::thread([state, cancelled = std::move(cancelled)]() mutable {
        state->Source.Cancel();
        cancelled.set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready)
        << "Cancel did not return: the callback disposing its own registration deadlocked";
    EXPECT_TRUE(state->Ran) << "the callback did not run";
}
