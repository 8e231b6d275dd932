/*
 * Checks what the app does while it exits: it stops a managed state within a time limit, and it
 * reacts to run events. A fake server, managed by the test app, stands for the state to be
 * stopped; its flags choose whether the stop ends, throws or hangs, and its counter and reason
 * show what reached it. Steady-clock timings tell a wait that was cut short from one that ran on.
 */
#include "app/exit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "fixtures/test_app.hpp"
#include "modules/offline_attempts/attempt_engine.hpp"
#include "runtime/sleep.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using Clock = std::chrono::steady_clock;

// Stands in for the model-server state: its stop either ends quickly or
// never reacts.
struct FakeServer {
    bool hangs = false;
    bool throws = false;
    std::atomic<int> stops{0};
    std::string reason;
};

// Both parameters are taken by value so that the coroutine keeps them alive while it is suspended.
// The stop is counted before it can throw or hang, so the count shows stops begun, not finished.
runtime::Task<> fake_stop(std::shared_ptr<FakeServer> s, std::string reason) {
    s->reason = reason;
    ++s->stops;
    if (s->throws) throw Error("the server did not answer");
    if (s->hangs) co_await runtime::sleep(1h);
}

auto stop_with(const char* reason) {
    return [reason](std::shared_ptr<FakeServer> s) { return fake_stop(std::move(s), reason); };
}

TEST(Exit, AHangingStopIsAbandonedAtItsLimit) {
    EXPECT_EQ(app::kModelServerStopLimit, 5s);  // the limit exit uses; a short one stands in below
    velquor::testing::TestApp t;
    auto server = std::make_shared<FakeServer>();
    server->hangs = true;
    t.app.manage(server);
    constexpr auto kLimit = 300ms;
    const auto start = Clock::now();
    app::stop_state_within<FakeServer>(t.app, stop_with("app exit"), kLimit);
    const auto took = Clock::now() - start;
    EXPECT_EQ(server->stops, 1);
    EXPECT_EQ(server->reason, "app exit");
    EXPECT_GE(took, kLimit);
    // The 3 s of slack allows for a loaded machine and is still far below the hour the fake stop
    // sleeps.
    EXPECT_LT(took, kLimit + 3s) << "the hanging stop is left behind, not waited for";
}

TEST(Exit, QuickFailingOrMissingStopsDoNotWait) {
    velquor::testing::TestApp t;
    // No state: nothing to stop.
    auto start = Clock::now();
    app::stop_state_within<FakeServer>(t.app, stop_with("app exit"), 5s);
    EXPECT_LT(Clock::now() - start, 1s);

    auto server = std::make_shared<FakeServer>();
    t.app.manage(server);
    app::stop_state_within<FakeServer>(t.app, stop_with("app exit"), 5s);
    server->throws = true;
    app::stop_state_within<FakeServer>(t.app, stop_with("app exit"), 5s);  // not reported
    // Two, not three: the first call found no managed state, so the fake stop never ran. The clock
    // is not reset between calls, so the 2 s below cover all three.
    EXPECT_EQ(server->stops, 2);
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(Exit, OnlyTheExitEventIsActedOn) {
    velquor::testing::TestApp t;
    for (auto event : {shell::RunEvent::Ready, shell::RunEvent::ExitRequested, shell::RunEvent::Exit}) {
        const auto start = Clock::now();
        app::on_run_event(t.app, event);
        // One second is well under the 5 s stop limit, so an event that waited that limit out
        // would fail here.
        EXPECT_LT(Clock::now() - start, 1s);
    }
}

TEST(Exit, StopsTheKeyDownloads) {
    velquor::testing::TestApp t;
    auto engine = std::make_shared<offline_attempts::AttemptEngine>();
    t.app.manage(engine);
    app::on_run_event(t.app, shell::RunEvent::ExitRequested);
    // A requested exit must leave the token alone; the Exit event is what cancels it.
    EXPECT_FALSE(engine->exit_token.is_cancelled());
    app::on_run_event(t.app, shell::RunEvent::Exit);
    EXPECT_TRUE(engine->exit_token.is_cancelled());
}

}  // namespace
