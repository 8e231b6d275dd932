#include "runtime/sleep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>

#include "runtime/cancelled.hpp"
#include "runtime/runtime.hpp"

using namespace std::chrono_literals;
using velquor::runtime::CancelToken;
using velquor::runtime::Runtime;
using velquor::runtime::Task;
namespace rt_ = velquor::runtime;

namespace {

using Clock = std::chrono::steady_clock;

TEST(Sleep, CancellationWakesTheSleeperAtOnce) {
    // With one I/O thread, the cancel the sleeper posts runs only after the
    // sleeper has parked on its timer: the wake-up path, not the early check.
    Runtime rt({.io_threads = 1});
    CancelToken token;
    auto sleeper = [&]() -> Task<bool> {
        asio::post(rt.io_context(), [&token] { token.cancel(); });
        auto slept = co_await rt_::sleep(1h, token);
        co_return slept;
    };
    auto start = Clock::now();
    auto result = rt.block_on_for(sleeper(), 5s);
    ASSERT_TRUE(result.has_value()) << "the sleeper was not woken by the cancellation";
    EXPECT_FALSE(*result);
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Sleep, ReportsWhetherTheWholeDurationPassed) {
    Runtime rt;
    CancelToken fresh;
    CancelToken already;
    already.cancel();
    auto start = Clock::now();
    EXPECT_TRUE(rt.block_on(rt_::sleep(20ms, fresh)));
    EXPECT_GE(Clock::now() - start, 20ms);
    EXPECT_FALSE(rt.block_on(rt_::sleep(1h, already)));
    rt.block_on(rt_::sleep(1ms));
}

TEST(Cancelled, CompletesWhenTheTokenIsCancelledFromAnotherThread) {
    Runtime rt;
    CancelToken token;
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        token.cancel();
    });
    EXPECT_TRUE(rt.block_on_for(rt_::cancelled(token), 5s));
    canceller.join();

    // And at once when it already is.
    EXPECT_TRUE(rt.block_on_for(rt_::cancelled(token), 5s));
}

TEST(Cancelled, ManyWaitsOnOneTokenLeaveNoCallbacksBehind) {
    // Each wait that ends by the token must unregister; a wait that ends by
    // asio cancellation must too. Run many of both, then cancel: no callback
    // may touch a finished wait (ASan would catch it).
    Runtime rt;
    CancelToken long_lived;
    auto waits = [&]() -> Task<void> {
        for (int i = 0; i < 200; ++i) {
            using namespace asio::experimental::awaitable_operators;
            auto which = co_await (rt_::cancelled(long_lived) || rt_::sleep(0ms));
            EXPECT_EQ(which.index(), 1u);
        }
    };
    EXPECT_TRUE(rt.block_on_for(waits(), 10s));
    long_lived.cancel();
}

}  // namespace
