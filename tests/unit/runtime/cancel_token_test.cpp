/*
 * Pins down what callers may rely on when callbacks are registered, unregistered and run by
 * cancel(). Callbacks run inside cancel() on the cancelling thread, or inside on_cancel() if the
 * token is already cancelled. Unregistering from another thread waits for a running callback, so
 * what the callback refers to can be destroyed afterwards; from within the callback itself it must
 * not wait.
 */
#include "runtime/cancel_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using velquor::runtime::CancelToken;

namespace {

TEST(CancelToken, CallbacksRunOnceWhetherRegisteredBeforeOrAfterCancel) {
    CancelToken token;
    int before = 0, after = 0;
    token.on_cancel([&] { ++before; });
    token.cancel();
    token.cancel();
    token.on_cancel([&] { ++after; });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(token.is_cancelled());
}

TEST(CancelToken, UnregisteredCallbackNeverRuns) {
    CancelToken token;
    int runs = 0;
    auto id = token.on_cancel([&] { ++runs; });
    token.unregister(id);
    token.cancel();
    EXPECT_EQ(runs, 0);
}

TEST(CancelToken, UnregisterWaitsForACallbackRunningOnAnotherThread) {
    CancelToken token;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> returned{false};
    // Holds the cancelling thread inside cancel() until release is set, which gives the other
    // thread a callback that is still running.
    auto id = token.on_cancel([&] {
        entered.set_value();
        release.get_future().wait();
        returned = true;
    });
    std::thread canceller([&] { token.cancel(); });
    // Without this wait, unregister could remove the callback before it started, and nothing would
    // be left to wait for.
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    // The unregisterer notes, as unregister returns, whether the callback
    // had returned: the callback is let go only after the call began.
    std::promise<void> calling;
    std::atomic<bool> returned_first{false};
    std::thread unregisterer([&] {
        calling.set_value();
        token.unregister(id);
        returned_first = returned.load();
    });
    ASSERT_EQ(calling.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
    unregisterer.join();
    canceller.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(returned_first.load()) << "unregister returned while the callback still ran";
}

TEST(CancelToken, CallbackMayUnregisterItselfAndOthers) {
    CancelToken token;
    // Declared before the callbacks because the first one reads both ids by reference when
    // cancel() runs, after both have been assigned.
    CancelToken::Registration self = 0, other = 0;
    int other_runs = 0;
    self = token.on_cancel([&] {
        token.unregister(self);   // must not wait for itself
        token.unregister(other);  // not reached yet: removed
    });
    // Registered second, so the count stays 0 only if callbacks run in order of registration and a
    // removal during the run takes effect.
    other = token.on_cancel([&] { ++other_runs; });
    token.cancel();
    EXPECT_EQ(other_runs, 0);
}

TEST(CancelToken, AThrowingCallbackDoesNotStopTheOthers) {
    CancelToken token;
    int runs = 0;
    // The throwing callback comes first, so the count below reaches 1 only if cancel() carries on
    // past the exception.
    token.on_cancel([] { throw std::runtime_error("bad"); });
    token.on_cancel([&] { ++runs; });
    EXPECT_NO_THROW(token.cancel());
    EXPECT_EQ(runs, 1);
}

}  // namespace
