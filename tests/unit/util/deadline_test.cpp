/*
 * Checks deadlines against hand-driven clocks: when one is reached, how much time it says is left,
 * and which clock it listens to. A table pairs ways of making a deadline with the moment it must
 * fall on, and one loop steps the clock around that moment.
 */
#include "util/deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "util/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using velquor::Deadline;
using velquor::ManualClock;

// Each deadline is looked at before, at and after its moment, only on the
// clock it was made on.
TEST(Deadline, ReachedAtTheMomentPassedOnlyAfterIt) {
    struct Case {
        const char* what;
        // The deadline keeps referring to the clock handed in here, so the loop declares the clock
        // before the deadline.
        Deadline (*make)(const ManualClock&);
        std::uint64_t at_ms;
    };
    const Case cases[] = {
        {"from now", [](const ManualClock& c) { return Deadline::in(c, 250ms); }, 1250},
        {"from an earlier reading", [](const ManualClock& c) { return Deadline::from(c, 900, 250ms); }, 1150},
        {"no time", [](const ManualClock& c) { return Deadline::in(c, 0ms); }, 1000},
        {"a negative limit is now", [](const ManualClock& c) { return Deadline::in(c, -5ms); }, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(0, 1000);
        const Deadline d = c.make(clock);
        EXPECT_EQ(d.at_ms(), c.at_ms);
        // The clock starts at 1000, so a deadline at 1000 has no earlier moment to look at. One at
        // 1150 is first seen from 1149, with 1 ms left.
        if (c.at_ms > 1000) {
            clock.set_monotonic_ms(c.at_ms - 1);
            EXPECT_FALSE(d.reached());
            EXPECT_EQ(d.left(), 1ms);
        }
        clock.set_monotonic_ms(c.at_ms);
        EXPECT_TRUE(d.reached()) << "at the moment";
        EXPECT_EQ(d.left(), 0ms);
        clock.set_monotonic_ms(c.at_ms + 1);
        EXPECT_TRUE(d.reached());
        EXPECT_EQ(d.left(), 0ms) << "never negative";
    }
}

TEST(Deadline, MovesOnlyWithItsOwnClock) {
    ManualClock clock(0, 1000);
    ManualClock other(0, 1000);
    const Deadline d = Deadline::in(clock, 10s);
    other.advance_ms(60'000);
    EXPECT_FALSE(d.reached());
    EXPECT_EQ(d.left(), 10s);
    EXPECT_EQ(&d.clock(), &clock);
    clock.set_wall_ms(1'000'000'000);
    EXPECT_FALSE(d.reached()) << "the wall clock is not what it is measured on";
    clock.advance_ms(10'000);
    EXPECT_TRUE(d.reached());
}

}  // namespace
