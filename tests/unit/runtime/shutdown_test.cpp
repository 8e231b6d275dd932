#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "fixtures/eventually.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/cancelled.hpp"
#include "runtime/notify.hpp"
#include "runtime/sleep.hpp"
#include "runtime/with_timeout.hpp"
#include "util/error.hpp"

using namespace std::chrono_literals;
using velquor::runtime::AsyncMutex;
using velquor::runtime::CancelToken;
using velquor::runtime::Notify;
using velquor::runtime::Runtime;
using velquor::runtime::Task;
namespace rt_ = velquor::runtime;

namespace {

// Counts live task frames through a local whose destructor must run.
struct Alive {
    explicit Alive(std::atomic<int>& n) : count(n) { ++count; }
    ~Alive() { --count; }
    std::atomic<int>& count;
};

bool wait_for(const std::atomic<int>& value, int expected) {
    return velquor::testing::eventually([&] { return value.load() == expected; }, 5s);
}

TEST(Shutdown, DestroysPendingTasksOfEveryKindAndOutlivingObjectsStaySafe) {
    std::atomic<int> alive{0};
    std::atomic<bool> blocking_started{false};
    std::atomic<bool> queued_job_ran{false};
    std::atomic<int> parking{0};  // tasks at their last wait, after a first one
    auto notify = std::make_unique<Notify>();
    auto mutex = std::make_unique<AsyncMutex>();
    CancelToken never;
    AsyncMutex::Guard held_outside = mutex->try_lock();
    AsyncMutex inner;
    {
        Runtime rt({.io_threads = 2, .blocking_threads = 1});
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            co_await notify->wait();
        });
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            auto guard = co_await mutex->lock();
        });
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            co_await rt_::sleep(1h);
        });
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            co_await rt_::sleep(1h, never);
        });
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            co_await rt_::cancelled(never);
        });
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            co_await rt_::with_timeout(rt_::cancelled(never), 1h);
        });
        // Holds a lock while parked: its guard unlocks during destruction
        // and hands off to the next waiter, itself being destroyed.
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            auto guard = co_await inner.lock();
            co_await rt_::sleep(1h);
        });
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            co_await rt_::sleep(5ms);
            ++parking;
            auto guard = co_await inner.lock();
        });
        // A blocking job still running when shutdown begins finishes; the
        // one queued behind it on the single pool thread never starts.
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            auto job = [&] {
                blocking_started = true;
                while (!rt.io_context().stopped()) std::this_thread::sleep_for(1ms);
                return 1;
            };
            co_await rt.spawn_blocking(std::move(job));
        });
        rt.spawn([&]() -> Task<> {
            Alive a(alive);
            while (!blocking_started) co_await rt_::sleep(1ms);
            auto job = [&] { queued_job_ran = true; };
            ++parking;
            co_await rt.spawn_blocking(std::move(job));
        });
        ASSERT_TRUE(wait_for(alive, 10));
        ASSERT_TRUE(velquor::testing::eventually([&] { return blocking_started.load(); }, 5s));
        ASSERT_TRUE(wait_for(parking, 2)) << "the last two tasks never reached their waits";
    }
    EXPECT_EQ(alive.load(), 0) << "a pending task's frame was not destroyed";
    EXPECT_FALSE(queued_job_ran.load());

    // What the tasks waited on outlives the runtime and must stay usable.
    never.cancel();
    notify->notify_all();
    held_outside.unlock();
    EXPECT_TRUE(mutex->try_lock());
    notify.reset();
    mutex.reset();
}

// A second shutdown returns at once and the runtime stays shut: nothing
// new starts on it.
TEST(Shutdown, IsIdempotent) {
    Runtime rt;
    rt.block_on(rt_::sleep(1ms));
    rt.shutdown();
    rt.shutdown();
    std::atomic<bool> ran{false};
    rt.spawn([&ran] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_THROW(rt.make_strand(), velquor::Error);
    EXPECT_THROW(rt.io_context(), velquor::Error);
}

}  // namespace
