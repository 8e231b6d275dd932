// Timers on an injected clock: a clock moved by hand ends sleeps and time
// limits only when it is moved past them, so a test decides when a limit
// passes, however slow the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/sleep.hpp"
#include "runtime/with_timeout.hpp"
#include "util/manual_clock.hpp"

using namespace std::chrono_literals;

namespace velquor::runtime {
namespace {

Task<int> value_after(const Clock& clock, std::chrono::milliseconds delay, int value) {
    co_await sleep(clock, delay);
    co_return value;
}

// Once `watches` timers wait on the clock, moves it by each of `steps` in turn.
std::thread move_when_waited(ManualClock& clock, std::size_t watches, std::vector<std::uint64_t> steps) {
    return std::thread([&clock, watches, steps] {
        if (!clock.wait_for_watches(watches)) return;
        for (std::uint64_t ms : steps) clock.advance_ms(ms);
    });
}

// The limit and the task's own sleep on one clock: which one ends first is
// decided by how far the clock is moved, by one move or by several.
TEST(ClockTimers, TheClockDecidesBetweenATaskAndItsLimit) {
    const struct {
        const char* what;
        std::chrono::milliseconds task, limit;
        std::vector<std::uint64_t> steps;
        std::optional<int> expected;
    } cases[] = {
        {"the limit passes first", 100ms, 50ms, {60}, std::nullopt},
        {"the limit passes in small moves", 100ms, 50ms, {10, 10, 10, 10, 10}, std::nullopt},
        {"the task ends first", 30ms, 100ms, {40}, 7},
        {"the task ends first, moved a part at a time", 30ms, 100ms, {29, 1}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime rt;
        ManualClock clock(0, 1000);
        std::thread mover = move_when_waited(clock, 2, c.steps);
        const std::optional<int> got = rt.block_on(with_timeout(value_after(clock, c.task, 7), c.limit, clock));
        mover.join();
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(clock.watch_count(), 0u) << "a timer stayed registered";
    }
}

TEST(ClockTimers, VoidTasksAndTheTokenOnAClockMovedByHand) {
    Runtime rt;
    ManualClock clock(0, 1000);
    {
        std::thread mover = move_when_waited(clock, 2, {5});
        EXPECT_FALSE(rt.block_on(with_timeout(sleep(clock, 1h), 5ms, clock)));
        mover.join();
    }
    // A sleep of nothing ends without a move; a cancelled token ends a long one.
    EXPECT_TRUE(rt.block_on(sleep(clock, 0ms, CancelToken{})));
    CancelToken token;
    std::thread canceller([&] {
        if (clock.wait_for_watches(1)) token.cancel();
    });
    EXPECT_FALSE(rt.block_on(sleep(clock, 1h, token)));
    canceller.join();
    CancelToken already;
    already.cancel();
    EXPECT_FALSE(rt.block_on(sleep(clock, 1h, already)));
}

TEST(ClockTimers, TheSystemClockSleepsInRealTime) {
    Runtime rt;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rt.block_on(sleep(system_clock(), 20ms, CancelToken{})));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_EQ(rt.block_on(with_timeout(value_after(system_clock(), 1ms, 3), 1h, system_clock())), 3);
}

}  // namespace
}  // namespace velquor::runtime
