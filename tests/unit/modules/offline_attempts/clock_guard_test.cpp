/*
 * Checks the timekeeping of a running attempt, where a monotonic clock measures elapsed time and
 * the wall clock reveals changes and covers the time the program was closed. tick_attempt_clock
 * changes the attempt in place and returns true when it is due to be saved. If the map holds an
 * anchor for the attempt, time is counted from that anchor; if not, the tick is the first of a
 * run, adds the wall-clock gap and creates the anchor. Both readings are plain arguments, so the
 * tests run without waiting.
 */
#include "modules/offline_attempts/clock_guard.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velquor::offline_attempts {
namespace {

using types::attempts::LocalAttempt;

constexpr std::int64_t W0 = 1'714'557'600'000;  // a wall-clock reading in 2024

LocalAttempt running(std::int64_t last_wall_ms, std::uint64_t elapsed_ms = 0) {
    LocalAttempt a;
    a.id = "01ATTEMPT";
    a.status = "STARTED";
    a.last_wall_ms = last_wall_ms;
    a.elapsed_ms = elapsed_ms;
    return a;
}

// An attempt ticked with the anchor (mono 1000, elapsed 0, W0, saved 1000).
struct Anchored {
    // With the anchor already in the map, the next tick is an ordinary one and not the first of a
    // run.
    AnchorMap anchors{{"01ATTEMPT", ClockAnchor{1000, 0, W0, 1000}}};
    LocalAttempt attempt = running(W0);
    bool tick(std::int64_t wall, std::uint64_t mono) { return tick_attempt_clock(anchors, attempt, wall, mono); }
    const ClockAnchor& anchor() const { return anchors.at("01ATTEMPT"); }
};

TEST(ClockGuard, NormalRunningSavesEveryFiveSeconds) {
    Anchored t;
    // 4000 - 1000 gives 3000 ms elapsed, and the same 3000 ms since the last save is below 5000,
    // so no save is due.
    EXPECT_FALSE(t.tick(W0 + 3000, 4000));
    EXPECT_EQ(t.attempt.elapsed_ms, 3000u);
    EXPECT_EQ(t.attempt.last_wall_ms, W0 + 3000);
    // The anchor stays put between ticks: elapsed time is worked out from it afresh, not added up
    // tick by tick.
    EXPECT_EQ(t.anchor(), (ClockAnchor{1000, 0, W0, 1000}));

    EXPECT_TRUE(t.tick(W0 + 6000, 7000));
    EXPECT_EQ(t.attempt.elapsed_ms, 6000u);
    EXPECT_EQ(t.anchor().saved_mono_ms, 7000u);

    EXPECT_FALSE(t.tick(W0 + 10'999, 11'999)) << "4999 ms after the save";
    EXPECT_TRUE(t.tick(W0 + 11'000, 12'000)) << "5000 ms after the save";
    EXPECT_TRUE(t.attempt.flags.empty());
}

TEST(ClockGuard, WallClockSetForwardDuringTheTest) {
    Anchored t;
    // The monotonic clock moved 60,000 ms and the wall clock 660,000, a drift of 600,000.
    EXPECT_TRUE(t.tick(W0 + 660'000, 61'000));
    EXPECT_EQ(t.attempt.elapsed_ms, 60'000u) << "the monotonic clock decides";
    EXPECT_EQ(t.attempt.flags, (std::vector<std::string>{"CLOCK_CHANGED"}));
    // The wall reference moves by the drift, while the monotonic and elapsed parts stay. Without
    // that move, the next honest tick would look like another clock change.
    EXPECT_EQ(t.anchor(), (ClockAnchor{1000, 0, W0 + 600'000, 61'000}));

    EXPECT_FALSE(t.tick(W0 + 661'000, 62'000)) << "no drift against the moved reference";
    EXPECT_EQ(t.attempt.elapsed_ms, 61'000u);

    // A second change in the same run: the flag stays single.
    EXPECT_TRUE(t.tick(W0, 63'000));
    EXPECT_EQ(t.attempt.flags, (std::vector<std::string>{"CLOCK_CHANGED"}));
}

TEST(ClockGuard, DriftToleranceIsThirtySecondsEitherWay) {
    // Exactly 30,000 ms passes and one millisecond more is flagged. A flagged tick also asks for a
    // save, so the new flag reaches the vault at once.
    struct Case {
        std::int64_t drift;
        bool flagged;
    } cases[] = {{30'000, false}, {-30'000, false}, {30'001, true}, {-30'001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drift);
        Anchored t;
        // 2000 ms after the anchor: a save is not due by time.
        EXPECT_EQ(t.tick(W0 + 2000 + c.drift, 3000), c.flagged);
        EXPECT_EQ(!t.attempt.flags.empty(), c.flagged);
        EXPECT_EQ(t.attempt.elapsed_ms, 2000u);
    }
}

TEST(ClockGuard, FirstTickOfARun) {
    // Forward, the whole gap is added: 5000 + 3,600,000 = 3,605,000. Backward, nothing is added
    // and the flag is set.
    struct Case {
        const char* what;
        std::int64_t last_wall;
        std::int64_t wall_now;
        std::uint64_t elapsed_after;
        bool flagged;
    } cases[] = {
        {"closed an hour, honest clock", W0, W0 + 3'600'000, 5000 + 3'600'000, false},
        {"clock set back two hours while closed", W0, W0 - 7'200'000, 5000, true},
        // Unlike a change while running, any step back counts: no tolerance.
        {"clock set back a millisecond while closed", W0, W0 - 1, 5000, true},
        {"clock set back within the drift tolerance", W0, W0 - kDriftToleranceMs, 5000, true},
        {"no time passed", W0, W0, 5000, false},
        {"wall clock before 1970 reads 0", W0, 0, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnchorMap anchors;
        LocalAttempt a = running(c.last_wall, 5000);
        // The monotonic reading 42 adds no time here; it just becomes the new anchor's reference.
        // A first tick asks for a save even when no time has passed.
        EXPECT_TRUE(tick_attempt_clock(anchors, a, c.wall_now, 42));
        EXPECT_EQ(a.elapsed_ms, c.elapsed_after);
        EXPECT_EQ(a.last_wall_ms, c.wall_now);
        EXPECT_EQ(a.flags, c.flagged ? std::vector<std::string>{"CLOCK_BACK_WHILE_CLOSED"} : std::vector<std::string>{});
        EXPECT_EQ(anchors.at("01ATTEMPT"), (ClockAnchor{42, c.elapsed_after, c.wall_now, 42}));
    }
}

TEST(ClockGuard, OnlyStartedAttemptsMove) {
    // The status has to match "STARTED" exactly, so lower case and empty text leave the attempt
    // alone and create no anchor.
    for (const char* status : {"ENDED", "started", ""}) {
        SCOPED_TRACE(status);
        AnchorMap anchors;
        LocalAttempt a = running(W0, 7);
        a.status = status;
        const LocalAttempt before = a;
        EXPECT_FALSE(tick_attempt_clock(anchors, a, W0 + 99'999, 5));
        EXPECT_EQ(a, before);
        EXPECT_TRUE(anchors.empty());
    }
}

TEST(ClockGuard, MonotonicGoingBackAndExtremeStoredValuesDoNotWrap) {
    Anchored t;
    // 500 - 1000 in unsigned arithmetic would wrap to a huge elapsed time. The wall clock is just
    // 1000 ms off, within tolerance, so no flag is set.
    EXPECT_FALSE(t.tick(W0 - 1000, 500)) << "monotonic behind the anchor counts as 0";
    EXPECT_EQ(t.attempt.elapsed_ms, 0u);

    AnchorMap anchors;
    // The gap from the smallest int64 to W0 does not fit in an int64, and elapsed_ms has room for
    // 1 more, so both the subtraction and the sum are put to the test.
    LocalAttempt far = running(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_TRUE(tick_attempt_clock(anchors, far, W0, 0));
    EXPECT_EQ(far.elapsed_ms, std::numeric_limits<std::uint64_t>::max()) << "saturates instead of wrapping";
    EXPECT_TRUE(far.flags.empty());
}

TEST(ClockGuard, AddFlagKeepsEachTextOnce) {
    LocalAttempt a = running(W0);
    add_attempt_flag(a, "CLOCK_CHANGED");
    add_attempt_flag(a, "CLOCK_BACK_WHILE_CLOSED");
    add_attempt_flag(a, "CLOCK_CHANGED");
    EXPECT_EQ(a.flags, (std::vector<std::string>{"CLOCK_CHANGED", "CLOCK_BACK_WHILE_CLOSED"}));
}

}  // namespace
}  // namespace velquor::offline_attempts
