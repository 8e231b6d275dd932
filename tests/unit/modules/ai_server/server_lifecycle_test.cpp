// The running server's life after its start: status and idle time, a
// process that dies by itself, the stops, cancelling and the watchdog.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "fixtures/eventually.hpp"
#include "modules/ai_proc/ai_proc.hpp"
#include "modules/ai_server/idle_watchdog.hpp"
#include "modules/ai_server/server_start.hpp"
#include "modules/ai_server/server_stop.hpp"
#include "server_rig.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_server;
namespace vt = velquor::testing;
using vt::ServerRig;

// Looks the pid up in the registry shared by the whole process, so a test can tell whether a stop
// or a reap also took the server's entry out.
bool registered(std::uint32_t pid) {
    auto entries = ai_proc::sidecar_registry().entries();
    return std::any_of(entries.begin(), entries.end(), [pid](const auto& e) { return e.pid == pid; });
}

// The process has ended, every thread of it, and waits to be reaped.
bool wait_zombie(pid_t pid) {
    return velquor::testing::eventually(
        [&] {
            // WNOWAIT leaves the zombie in place, so the code under test still has something to
            // reap. With WNOHANG, waitid also returns 0 when nothing has ended yet; the zeroed
            // info then keeps si_pid at 0 and the poll goes on.
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        },
        std::chrono::seconds(5));
}

long stopped_events(const ServerRig& rig) {
    const auto states = rig.states();
    return std::count(states.begin(), states.end(), "stopped:");
}

// A rig whose fake server is already up. The order matters: `fake` is built from `rig`, so `rig`
// must be declared first, and the pid can be read only after the start, from the record the fake
// process writes.
struct Running {
    ServerRig rig;
    vt::FakeRuntime fake;
    pid_t pid = 0;

    Running() : fake(rig.install("cpu")) {
        rig.start();
        (void)rig.run(ensure_server_ready(rig.server, true));
        pid = static_cast<pid_t>(vt::fake_records(fake.record, "start").at(0).find("pid")->as_u64());
    }
};

TEST(ServerStatus, NoServerHasOnlyTheFourKeys) {
    ServerRig rig;
    rig.start();
    EXPECT_EQ(types::ai::serialize_server_status(rig.run(server_status(*rig.server))),
              R"({"running":false,"ready":false,"modelId":"","backend":""})");
    // With no server there is nothing to reap, and the call says so with false.
    EXPECT_FALSE(rig.run(reap_exited_server(*rig.server)));
}

TEST(ServerStatus, IdleSecondsRemainingRoundDownAndNeverGoBelowZero) {
    // Milliseconds idle against whole seconds left of 1800. At 10'500 ms, 1789.5 s remain and give
    // 1789; at 1'799'999 ms the last millisecond already gives 0, and times past the limit stay at
    // 0.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 1800}, {1, 1799}, {10'000, 1790}, {10'500, 1789}, {1'799'999, 0}, {1'800'000, 0}, {1'800'200, 0}, {9'000'000, 0}};
    for (auto [idle, left] : cases) EXPECT_EQ(idle_seconds_remaining(idle), left) << idle;

    Running r;
    // The clock moves only when told to, so the seconds left can be compared exactly, however slow
    // the machine is.
    r.rig.ai.clock.advance_ms(10'500);
    auto status = r.rig.run(server_status(*r.rig.server));
    EXPECT_EQ(status.idle_seconds_remaining, 1789u);
    ASSERT_TRUE(status.sizing);
    r.rig.run(mark_activity(*r.rig.server));
    EXPECT_EQ(r.rig.run(server_status(*r.rig.server)).idle_seconds_remaining, 1800u);
}

TEST(ServerStatus, ContextIsClampedToTheModelsLimit) {
    ServerRig rig(vt::server_list_json(vt::backend_json("cpu"), R"(,"contextMax":256)"));
    rig.install("cpu");
    rig.start();
    auto status = rig.run(ensure_server_ready(rig.server, true));
    ASSERT_TRUE(status.sizing);
    EXPECT_EQ(status.sizing->context_size, 256u);
}

TEST(ServerStatus, AServerKilledFromOutsideIsReapedAndForgotten) {
    Running r;
    // Checked before the kill, so that the entry's absence afterwards shows a removal and not a
    // server that was never registered.
    ASSERT_TRUE(registered(static_cast<std::uint32_t>(r.pid)));
    ASSERT_EQ(::kill(r.pid, SIGKILL), 0);
    // The status notices the death (all its threads gone) within moments.
    EXPECT_TRUE(velquor::testing::eventually([&] { return !r.rig.run(server_status(*r.rig.server)).running; },
                                             std::chrono::seconds(5)));
    EXPECT_FALSE(registered(static_cast<std::uint32_t>(r.pid)));
    EXPECT_FALSE(r.rig.run(server_endpoint(*r.rig.server)));
}

TEST(ServerStop, FullStopCancelsQuestionsEndsTheProcessAndSaysStopped) {
    Running r;
    auto question = std::make_shared<ActiveRequest>();
    // No job stands behind this question, so nothing ever forgets it and the count below stays at
    // 1 after the stop.
    r.rig.server->chat_requests.add("q1", question);
    r.rig.run(stop_model_server(r.rig.server, "switching model"));
    EXPECT_TRUE(question->cancelled());
    EXPECT_EQ(r.rig.server->chat_requests.size(), 1u);  // each job removes its own
    // Signal 0 only asks whether the pid exists. A zombie would still answer, so a failure here
    // means the process was reaped as well as ended.
    EXPECT_NE(::kill(r.pid, 0), 0);
    EXPECT_FALSE(registered(static_cast<std::uint32_t>(r.pid)));
    EXPECT_EQ(r.rig.states().back(), "stopped:");
    // Without a server it still says so.
    r.rig.run(stop_model_server(r.rig.server, "app exit"));
    EXPECT_EQ(r.rig.states().back(), "stopped:");
    EXPECT_EQ(stopped_events(r.rig), 2);
}

TEST(ServerStop, UnresponsiveServerIsStoppedAndTheQuestionToldToAskAgain) {
    Running r;
    try {
        r.rig.run(restart_unresponsive_server(*r.rig.server));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), "The assistant stopped responding. Ask again and it will restart.");
    }
    // The error comes after the stop, not instead of it: the server is already gone when the
    // caller sees the message.
    EXPECT_FALSE(r.rig.run(server_status(*r.rig.server)).running);
    EXPECT_EQ(r.rig.states().back(), "stopped:");
}

TEST(ServerStop, CancelRequestTripsOnlyThatQuestionAndIgnoresUnknownIds) {
    ServerRig rig;
    rig.start();
    auto a = std::make_shared<ActiveRequest>();
    auto b = std::make_shared<ActiveRequest>();
    rig.server->chat_requests.add("a", a);
    rig.server->chat_requests.add("b", b);
    rig.run(cancel_request(*rig.server, "a"));
    rig.run(cancel_request(*rig.server, "a"));
    rig.run(cancel_request(*rig.server, "nope"));
    EXPECT_TRUE(a->cancelled());
    EXPECT_FALSE(b->cancelled());
    // Cancelling a question reports no change of the server's state.
    EXPECT_TRUE(rig.states().empty());
}

TEST(IdleWatchdog, UnloadsOnlyAfterTheIdleLimitAndNeverDuringAChatJob) {
    Running r;
    AiServer& s = *r.rig.server;
    // One second short of the 1800 s limit; the next advance lands exactly on it, so from there
    // only the claimed chat job holds the unload back.
    r.rig.ai.clock.advance_ms(1'799'000);
    EXPECT_FALSE(r.rig.run(watchdog_round(s)));
    r.rig.ai.clock.advance_ms(1'000);
    ChatJobSlot::Claim job = s.chat_slot->claim("q1", false);
    ASSERT_TRUE(job.guard);
    EXPECT_FALSE(r.rig.run(watchdog_round(s)));
    EXPECT_TRUE(r.rig.run(server_status(s)).running);
    job.guard->release();
    // Only 59 s after the release, yet the unload happens: neither the job nor the refused round
    // restarted the idle time, which now stands at 1859 s.
    r.rig.ai.clock.advance_ms(59'000);
    EXPECT_TRUE(r.rig.run(watchdog_round(s)));
    EXPECT_FALSE(r.rig.run(server_status(s)).running);
    EXPECT_EQ(r.rig.states().back(), "stopped:");
    EXPECT_NE(::kill(r.pid, 0), 0);
}

TEST(IdleWatchdog, ADeadServerIsReapedWithoutAStoppedEvent) {
    Running r;
    ASSERT_EQ(::kill(r.pid, SIGKILL), 0);
    ASSERT_TRUE(wait_zombie(r.pid));
    // Well past the idle limit, so a round that took the dead process for a live one would unload
    // it and report a stop.
    r.rig.ai.clock.advance_ms(1'900'000);
    EXPECT_FALSE(r.rig.run(watchdog_round(*r.rig.server)));
    EXPECT_FALSE(r.rig.run(server_endpoint(*r.rig.server)));
    EXPECT_EQ(stopped_events(r.rig), 0);
}

TEST(IdleWatchdog, RunsOnItsPeriodAndEndsWithTheState) {
    ServerRig rig;
    rig.install("cpu");
    auto settings = ServerRig::short_settings();
    // The period runs in real time while idleness is measured on the manual clock, so rounds come
    // quickly but none unloads until the clock is advanced.
    settings.watchdog_period = std::chrono::milliseconds(20);
    rig.start(settings);
    (void)rig.run(ensure_server_ready(rig.server, true));
    rig.ai.clock.advance_ms(1'800'000);
    (void)velquor::testing::eventually([&] { return rig.states().back() == "stopped:"; }, std::chrono::seconds(5));
    EXPECT_EQ(rig.states().back(), "stopped:");
    // The watchdog holds no strong handle: the state goes when its owners let go.
    std::weak_ptr<AiServer> weak = rig.server;
    rig.server.reset();
    EXPECT_TRUE(velquor::testing::eventually([&] { return weak.expired(); }, std::chrono::seconds(5)));
}

}  // namespace
