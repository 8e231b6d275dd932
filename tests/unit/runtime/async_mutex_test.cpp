/*
 * Drives the coroutine mutex through queued waiters, contention between threads, a waiter that
 * times out, and guards used without a runtime. The coroutine tests share a pattern: tasks record
 * what they saw while holding the lock, then signal a Notify that the main task waits on. The main
 * task runs under a time limit, so a lock that is never handed on shows up as a failed expectation
 * and not as an endless wait.
 */
#include "runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleep.hpp"
#include "runtime/with_timeout.hpp"

using namespace std::chrono_literals;
using velquor::runtime::AsyncMutex;
using velquor::runtime::Notify;
using velquor::runtime::Runtime;
using velquor::runtime::Task;
namespace rt_ = velquor::runtime;

namespace {

// Suspends by posting to the current executor, so work already queued there gets a turn before the
// caller goes on.
Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// Starts `count` waiters one after another while the lock is held, each
// queued before the next starts, then releases the lock; returns the order
// in which they got it.
Task<std::vector<int>> acquisition_order(AsyncMutex& mutex, int count) {
    auto ex = co_await asio::this_coro::executor;
    std::vector<int> order;
    int done = 0;
    Notify finished;
    auto held = co_await mutex.lock();
    for (int i = 0; i < count; ++i) {
        // The index is captured by value because the loop moves on while the waiter is still
        // queued; the rest lives in this coroutine's frame, which stays until the waiters have
        // counted themselves done.
        auto waiter = [&, i]() -> Task<void> {
            auto guard = co_await mutex.lock();
            order.push_back(i);
            co_await yield();  // hold it across a suspension
            ++done;
            finished.notify_all();
        };
        // The callable itself is passed, not the task it returns, so co_spawn keeps the closure
        // alive after this iteration's waiter is gone.
        asio::co_spawn(ex, waiter, asio::detached);
        co_await yield();
    }
    held.unlock();
    while (done < count) {
        // The ticket is taken before done is read again, so a waiter that finishes between the
        // check and the wait is not missed.
        auto ticket = finished.listen();
        if (done == count) break;
        co_await finished.wait(ticket);
    }
    co_return order;
}

TEST(AsyncMutex, WaitersGetTheLockInFifoOrder) {
    Runtime rt;
    AsyncMutex mutex;
    auto order = rt.block_on_for(acquisition_order(mutex, 8), 5s);
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(AsyncMutex, ExcludesTasksOnDifferentThreads) {
    Runtime rt({.io_threads = 4});
    AsyncMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    int counter = 0;  // guarded by mutex only
    std::atomic<int> finished{0};
    Notify all_done;
    constexpr int kTasks = 16, kRounds = 50;
    for (int t = 0; t < kTasks; ++t) {
        rt.spawn([&]() -> Task<> {
            for (int r = 0; r < kRounds; ++r) {
                auto guard = co_await mutex.lock();
                int now = ++inside;
                int seen = max_inside.load();
                // Raises the maximum to now unless another thread has already stored as much; a
                // failed exchange reloads seen for the next round.
                while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
                }
                // Reading, suspending and then writing back makes a broken lock visible: two tasks
                // inside together could both read 5 and both write 6, and the total would fall
                // short of 16 * 50 = 800.
                int before = counter;
                co_await yield();
                counter = before + 1;
                // Counted out while the guard is still held; after the release, the next holder
                // could already be in and make the maximum 2.
                --inside;
            }
            ++finished;
            all_done.notify_all();
        });
    }
    auto wait_all = [&]() -> Task<> {
        for (;;) {
            auto ticket = all_done.listen();
            if (finished == kTasks) co_return;
            co_await all_done.wait(ticket);
        }
    };
    ASSERT_TRUE(rt.block_on_for(wait_all(), 20s));
    EXPECT_EQ(max_inside.load(), 1);
    EXPECT_EQ(counter, kTasks * kRounds);
}

TEST(AsyncMutex, ACancelledWaiterIsSkippedAndTheNextOneGetsTheLock) {
    Runtime rt;
    AsyncMutex mutex;
    auto scenario = [&]() -> Task<std::vector<const char*>> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<const char*> got;
        bool second_done = false;
        Notify changed;
        auto held = co_await mutex.lock();
        // The lock is held throughout, so this attempt can only time out. Were its place in the
        // queue to outlive it, the unlock below could hand the lock to nobody and leave the second
        // waiter stuck.
        auto impatient = co_await rt_::with_timeout(mutex.lock(), 20ms);
        got.push_back(impatient ? "impatient got it" : "impatient gave up");
        auto second = [&]() -> Task<void> {
            auto guard = co_await mutex.lock();
            got.push_back("second got it");
            second_done = true;
            changed.notify_all();
        };
        asio::co_spawn(ex, second, asio::detached);
        co_await yield();
        held.unlock();
        while (!second_done) {
            auto ticket = changed.listen();
            if (second_done) break;
            co_await changed.wait(ticket);
        }
        // Free again: try_lock succeeds, and a second try fails.
        auto a = mutex.try_lock();
        // The first guard is still alive here, so this one must come back empty.
        auto b = mutex.try_lock();
        got.push_back(a && !b ? "try_lock ok" : "try_lock wrong");
        co_return got;
    };
    auto got = rt.block_on_for(scenario(), 5s);
    ASSERT_TRUE(got.has_value());
    // Turned into strings so that the texts are compared, not the pointers.
    std::vector<std::string> texts(got->begin(), got->end());
    EXPECT_EQ(texts, (std::vector<std::string>{"impatient gave up", "second got it", "try_lock ok"}));
}

TEST(AsyncMutex, GuardsMoveAndUnlockOnce) {
    AsyncMutex mutex;
    auto a = mutex.try_lock();
    ASSERT_TRUE(a);
    AsyncMutex::Guard b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(mutex.try_lock());
    b.unlock();
    // Unlocking an emptied guard has no effect, and the mutex can still be taken afterwards.
    b.unlock();
    EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
