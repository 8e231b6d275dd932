/*
 * Checks the engine's locked call, through which a body gets a session holding the clock readings
 * and one anchor per attempt. Bodies run one at a time, and with a data folder given they also
 * hold a lock file against other instances. How a body ends matters: an Error is an ordinary
 * answer and leaves the engine usable, while another exception breaks it for the rest of its life.
 */
#include "modules/offline_attempts/attempt_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/lock_probe.hpp"
#include "fixtures/temp_dir.hpp"
#include "util/manual_clock.hpp"

namespace velquor::offline_attempts {
namespace {

namespace fs = std::filesystem;
using types::attempts::LocalAttempt;

constexpr std::string_view kRestart = "Could not read your test. Restart the app.";

// The "other: " prefix separates exceptions that are not an Error from ordinary refusals, so a
// test can tell which of the two left the engine.
std::string session_error_of(AttemptEngine& engine, auto body) {
    try {
        engine.locked(body);
    } catch (const Error& e) {
        return e.full_text();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "(none)";
}

TEST(AttemptEngine, ReadingsComeFromTheInjectedClock) {
    ManualClock clock(1'700'000'000'000, 987'654);
    AttemptEngine engine(clock);
    engine.locked([&](EngineSession& s) {
        EXPECT_EQ(s.wall_clock_ms(), 1'700'000'000'000);
        EXPECT_EQ(s.monotonic_ms(), 0u) << "the first reading is the start";
        clock.advance_ms(1500);
        EXPECT_EQ(s.monotonic_ms(), 1500u);
    });
    // Zero lies below the start of 987,654, and the readings are unsigned, so a plain subtraction
    // would wrap to a huge elapsed time instead of giving 0.
    clock.set_monotonic_ms(0);
    EXPECT_EQ(engine.locked([](EngineSession& s) { return s.monotonic_ms(); }), 0u) << "never below the start";
}

TEST(AttemptEngine, TickUsesTheSessionsAnchors) {
    ManualClock clock(1'700'000'000'000, 50);
    AttemptEngine engine(clock);
    LocalAttempt a;
    a.id = "A";
    a.status = "STARTED";
    a.last_wall_ms = 1'700'000'000'000 - 60'000;  // closed for a minute

    // Without an anchor the tick can only go by the wall clock, so it counts the 60,000 ms since
    // last_wall_ms and returns true.
    EXPECT_TRUE(engine.locked([&](EngineSession& s) { return s.tick(a); }));
    EXPECT_EQ(a.elapsed_ms, 60'000u);
    clock.advance_ms(10);
    // With the anchor in place the time comes from the monotonic reading, 60,000 + 10. The false
    // result shows that so small a growth is not reported as a change.
    EXPECT_FALSE(engine.locked([&](EngineSession& s) { return s.tick(a); })) << "anchored: 10 ms later";
    EXPECT_EQ(a.elapsed_ms, 60'010u);
    // The anchor still holds the reading from the first meeting; the second tick did not move it.
    engine.locked([&](EngineSession& s) { EXPECT_EQ(s.anchors().at("A").mono_ms, 0u); });
}

TEST(AttemptEngine, AnErrorAnswerLeavesTheLockUsable) {
    AttemptEngine engine;
    EXPECT_EQ(session_error_of(engine, [](EngineSession&) { throw Error("TIME_UP"); }), "TIME_UP");
    EXPECT_FALSE(engine.broken());
    EXPECT_EQ(engine.locked([](EngineSession&) { return 7; }), 7);
}

TEST(AttemptEngine, AnAbnormalStopBreaksItForTheRun) {
    AttemptEngine engine;
    engine.locked([](EngineSession& s) { s.anchors()["A"] = ClockAnchor{1, 2, 3, 4}; });
    EXPECT_EQ(session_error_of(engine, [](EngineSession&) { throw std::out_of_range("index"); }), "other: index")
        << "the failure itself goes on unchanged";
    EXPECT_TRUE(engine.broken());
    bool ran = false;
    // Repeated calls show that the refusal lasts and that being refused does not reset the engine.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(session_error_of(engine, [&](EngineSession&) { ran = true; }), kRestart);
    EXPECT_FALSE(ran) << "no body runs once the lock is broken";
}

TEST(AttemptEngine, OneBodyAtATime) {
    AttemptEngine engine;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                engine.locked([&](EngineSession& s) {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another thread is already inside a body.
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    // A plain increment with no lock of its own. If bodies overlapped, updates
                    // could be lost and the total fall short of 4 × 200 = 800.
                    s.anchors()["n"].elapsed_ms += 1;
                    inside.fetch_sub(1);
                });
        });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(engine.locked([](EngineSession& s) { return s.anchors().at("n").elapsed_ms; }), 800u);
}

// Another instance on the same data folder finds the lock file held for
// the whole of a body, and free between bodies.
TEST(AttemptEngine, GivenTheDataFolderABodyHoldsOtherInstancesOut) {
    velquor::testing::TempDir data;
    AttemptEngine engine(system_clock(), data.path());
    const fs::path lock_file = data / "placement_offline" / "attempts.lock";
    engine.locked([&](EngineSession&) { EXPECT_FALSE(velquor::testing::lock_file_free(lock_file)); });
    EXPECT_TRUE(velquor::testing::lock_file_free(lock_file));
    // The engine makes the folder itself, open to its owner only.
    EXPECT_EQ(velquor::testing::mode_of(data / "placement_offline"), 0700);
    EXPECT_EQ(session_error_of(engine, [&](EngineSession&) {
                  EXPECT_FALSE(velquor::testing::lock_file_free(lock_file));
                  throw Error("TIME_UP");
              }),
              "TIME_UP");
    EXPECT_TRUE(velquor::testing::lock_file_free(lock_file)) << "released on an error answer too";

    // A plain file where the data folder should be makes it impossible to create the lock folder
    // inside it.
    velquor::testing::write_file(data / "not-a-folder", "");
    AttemptEngine blocked(system_clock(), data / "not-a-folder");
    bool ran = false;
    EXPECT_EQ(session_error_of(blocked, [&](EngineSession&) { ran = true; }),
              "Could not save your test: Not a directory (os error 20)");
    EXPECT_FALSE(ran);
    // Failing to get the lock file is an ordinary error: no body was cut short, so the engine is
    // not marked broken.
    EXPECT_FALSE(blocked.broken());
}

}  // namespace
}  // namespace velquor::offline_attempts
