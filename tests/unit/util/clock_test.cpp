/*
 * Checks that a hand-driven clock moves its two readings together when time is advanced and apart
 * when only the wall time is set, and that the system clock gives a believable wall time and never
 * steps back between two monotonic readings.
 */
#include <gtest/gtest.h>

#include "util/clock.hpp"
#include "util/manual_clock.hpp"

TEST(ManualClock, MovesOnlyWhenTold) {
    velquor::ManualClock clock(1'700'000'000'000, 50);
    const velquor::Clock& c = clock;
    EXPECT_EQ(c.wall_ms(), 1'700'000'000'000u);
    clock.advance_ms(250);
    EXPECT_EQ(c.wall_ms(), 1'700'000'000'250u);
    EXPECT_EQ(c.monotonic_ms(), 300u);
    // A user setting the system time back moves the wall clock alone.
    clock.set_wall_ms(1'600'000'000'000);
    EXPECT_EQ(c.wall_ms(), 1'600'000'000'000u);
    EXPECT_EQ(c.monotonic_ms(), 300u);
}

TEST(SystemClock, ReadsPlausibleTimes) {
    const auto& clock = velquor::system_clock();
    EXPECT_GT(clock.wall_ms(), 1'577'836'800'000u);  // after 2020-01-01
    const auto a = clock.monotonic_ms();
    EXPECT_GE(clock.monotonic_ms(), a);
}
