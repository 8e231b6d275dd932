#include "runtime/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixtures/eventually.hpp"
#include "runtime/runtime.hpp"
#include "runtime/with_timeout.hpp"

using namespace std::chrono_literals;
using velquor::runtime::Notify;
using velquor::runtime::Runtime;
using velquor::runtime::Task;
namespace rt_ = velquor::runtime;

namespace {

TEST(Notify, ANotifyBetweenTheCheckAndTheWaitIsNotLost) {
    Runtime rt;
    Notify notify;
    auto waiter = [&]() -> Task<void> {
        auto ticket = notify.listen();
        // ...the condition is checked here and found false; then, before
        // the wait starts, someone notifies:
        notify.notify_all();
        co_await notify.wait(ticket);
    };
    EXPECT_TRUE(rt.block_on_for(waiter(), 5s));
}

TEST(Notify, WaitWithoutATicketWaitsForTheNextNotify) {
    Runtime rt;
    Notify notify;
    notify.notify_all();  // earlier notifies do not count
    auto waited = rt.block_on(rt_::with_timeout(notify.wait(), 30ms));
    EXPECT_FALSE(waited);
}

TEST(Notify, WakesEveryWaiter) {
    Runtime rt({.io_threads = 3});
    Notify go;
    std::atomic<int> waiting{0};
    std::atomic<int> woken{0};
    constexpr int kWaiters = 10;
    for (int i = 0; i < kWaiters; ++i) {
        rt.spawn([&]() -> Task<> {
            auto ticket = go.listen();
            ++waiting;
            co_await go.wait(ticket);
            ++woken;
        });
    }
    (void)velquor::testing::eventually([&] { return waiting >= kWaiters; }, 5s);
    ASSERT_EQ(waiting.load(), kWaiters);
    go.notify_all();
    (void)velquor::testing::eventually([&] { return woken >= kWaiters; }, 5s);
    EXPECT_EQ(woken.load(), kWaiters);
}

TEST(Notify, ProducerOnAnotherThreadNeverStrandsTheConsumer) {
    // A consumer that checks a counter and waits, against a producer thread
    // that bumps it and notifies, many times over. A lost wake-up shows as
    // a hang, caught by the bound.
    Runtime rt({.io_threads = 2});
    Notify changed;
    std::atomic<int> produced{0};
    constexpr int kItems = 2000;
    auto consumer = [&]() -> Task<int> {
        int consumed = 0;
        while (consumed < kItems) {
            auto ticket = changed.listen();
            if (produced.load() > consumed) {
                ++consumed;
                continue;
            }
            co_await changed.wait(ticket);
        }
        co_return consumed;
    };
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            ++produced;
            changed.notify_all();
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    auto consumed = rt.block_on_for(consumer(), 30s);
    producer.join();
    ASSERT_TRUE(consumed.has_value()) << "consumer stranded: a wake-up was lost";
    EXPECT_EQ(*consumed, kItems);
}

TEST(Notify, CancelledWaitsDoNotPileUp) {
    // An idle watchdog shape: wait for activity with a tick as time limit,
    // many times, with no notify at all. Must stay quick and bounded.
    Runtime rt;
    Notify activity;
    auto watchdog = [&]() -> Task<int> {
        int ticks = 0;
        for (int i = 0; i < 300; ++i) {
            if (!co_await rt_::with_timeout(activity.wait(), 0ms)) ++ticks;
        }
        co_return ticks;
    };
    EXPECT_EQ(rt.block_on_for(watchdog(), 20s), std::optional<int>(300));
}

}  // namespace
