/*
 * Exercises how a source, its tokens and their registrations work together. Cancel on the source
 * runs the callbacks registered through its tokens, and a registration withdraws its callback when
 * disposed or destroyed. The later tests cover disposal during a running callback, from another
 * thread and from within the callback itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    // The registrations are kept in variables because destroying one withdraws its callback. The
    // steps 1 and 10 show which callbacks ran: 11 means each ran once, while a repeat by the
    // second Cancel would give 22.
    auto r1 = source.Token().Register([&] { ++calls; });
    auto r2 = source.Token().Register([&] { calls += 10; });
    source.Cancel();
    source.Cancel();
    EXPECT_EQ(calls, 11);
    EXPECT_TRUE(source.Token().IsCancellationRequested());
    EXPECT_THROW(source.Token().ThrowIfCancellationRequested(), OperationCanceledException);
}

TEST(Cancellation, RegisteringAfterCancelRunsAtOnce) {
    CancellationSource source;
    source.Cancel();
    bool ran = false;
    // The callback has to run inside Register itself, as nothing cancels afterwards.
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
    auto registration = std::make_unique<CancellationRegistration>(source.Token().Register([&] {
        started = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    }));
    std::thread canceller([&] { source.Cancel(); });
    // Waiting for started makes sure reset overlaps the callback's 100 ms sleep; if disposal did
    // not wait, finished would still be false.
    while (!started)
        std::this_thread::yield();
    registration.reset();
    EXPECT_TRUE(finished);
    canceller.join();
}

TEST(Cancellation, CallbackMayDisposeItsOwnRegistration) {
    CancellationSource source;
    CancellationRegistration registration;
    // Dispose runs here on the thread that is executing the callback, so waiting for that callback
    // to end would never return.
    registration = source.Token().Register([&] { registration.Dispose(); });
    source.Cancel();  // must not deadlock
    SUCCEED();
}
