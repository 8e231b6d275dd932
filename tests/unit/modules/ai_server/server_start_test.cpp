// Starting the model server against the fake: the command line and what
// the child is given, early exits, health waits, the graphics-card fallback,
// joined starts and the back-off.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <thread>

#include "fixtures/error_of.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/server_command.hpp"
#include "fixtures/socket_lookup_faults.hpp"
#include "modules/ai_backend/verdict_cache.hpp"
#include "modules/ai_proc/ai_proc.hpp"
#include "modules/ai_runtime/download_failure.hpp"
#include "modules/ai_server/server_launch.hpp"
#include "modules/ai_server/server_start.hpp"
#include "server_rig.hpp"
#include "util/json/writer.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_server;
using namespace std::chrono_literals;
namespace vt = velquor::testing;
using vt::ServerRig;

// What a start came to: "started", "joined:" or "early:" and the text, or the error's text.
runtime::Task<std::string> start_outcome(ServerRig& rig, bool explicit_start) {
    try {
        (void)co_await ensure_server_ready(rig.server, explicit_start);
    } catch (const JoinedStart& e) {
        co_return "joined:" + e.context();
    } catch (const ExitedEarly& e) {
        co_return "early:" + e.context();
    } catch (const Error& e) {
        co_return e.context();
    }
    co_return "started";
}

std::string start_error(ServerRig& rig, bool explicit_start) { return rig.run(start_outcome(rig, explicit_start)); }

std::vector<std::string> strings_of(const json::Value& array) {
    std::vector<std::string> out;
    for (const auto& v : array.as_array()) out.push_back(v.as_string());
    return out;
}

bool has_pid(std::uint32_t pid) {
    auto entries = ai_proc::sidecar_registry().entries();
    return std::any_of(entries.begin(), entries.end(), [pid](const auto& e) { return e.pid == pid; });
}

TEST(ServerStart, EnsureStartsTheRuntimeWithItsArgumentsAndKeyOnlyInTheEnvironment) {
    ServerRig rig;
    auto fake = rig.install("cpu");
    rig.start();
    AiServerStatus status = rig.run(ensure_server_ready(rig.server, false));
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.ready);
    EXPECT_EQ(status.model_id, "m1");
    EXPECT_EQ(status.backend, "cpu");
    ASSERT_TRUE(status.idle_seconds_remaining);
    EXPECT_GE(*status.idle_seconds_remaining, 1799u);
    EXPECT_EQ(rig.states(), (std::vector<std::string>{"loading:Getting the assistant ready...",
                                                      "ready:The assistant is ready."}));

    auto starts = vt::fake_records(fake.record, "start");
    ASSERT_EQ(starts.size(), 1u);
    const auto ep = rig.run(server_endpoint(*rig.server));
    ASSERT_TRUE(ep);
    // "--port 0": the runtime's own bind picks the port the endpoint names.
    EXPECT_NE(ep->port, 0);
    EXPECT_EQ(strings_of(*starts[0].find("argv")),
              vt::expected_server_command(fake.exe, rig.ai.ai_runtime->models_dir / "m1.gguf", 0));
    EXPECT_FALSE(starts[0].find("argvHasKey")->as_bool());
    EXPECT_TRUE(starts[0].find("apiKeyForm")->as_bool());
    EXPECT_EQ(starts[0].find("cwd")->as_string(), fake.folder.string());
    EXPECT_EQ(starts[0].find("ldLibraryPath")->as_string().rfind(fake.folder.string(), 0), 0u);
    auto keys = strings_of(*starts[0].find("envKeys"));
    EXPECT_NE(std::find(keys.begin(), keys.end(), "LLAMA_API_KEY"), keys.end());
    // The health checks go out before the listener is known to be ours: no
    // key. Then, with the key, the one question for the context it serves.
    auto health = vt::fake_records(fake.record, "request");
    ASSERT_GE(health.size(), 2u);
    EXPECT_EQ(health.back().find("path")->as_string(), "/props");
    EXPECT_EQ(health.back().find("auth")->as_string(), "ok");
    health.pop_back();
    for (const auto& r : health) {
        EXPECT_EQ(r.find("path")->as_string(), "/health");
        EXPECT_EQ(r.find("auth")->as_string(), "none");
    }
    EXPECT_EQ(ep->api_key.size(), 32u);
    EXPECT_EQ(ep->api_key[12], '4');

    // A second call finds it running: no event, no second process.
    AiServerStatus again = rig.run(ensure_server_ready(rig.server, false));
    EXPECT_TRUE(again.running);
    EXPECT_EQ(rig.states().size(), 2u);
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 1u);
}

TEST(ServerStart, LoadingServerIsReadyOnItsFirstHealthyAnswer) {
    ServerRig rig;
    auto fake = rig.install("cpu", {"loading=3"});
    rig.start();
    EXPECT_TRUE(rig.run(ensure_server_ready(rig.server, true)).running);
    auto health = vt::fake_records(fake.record, "request");
    ASSERT_EQ(health.size(), 5u);  // the last one asks for the context
    EXPECT_EQ(health[2].find("status")->as_u64(), 503u);
    EXPECT_EQ(health[3].find("status")->as_u64(), 200u);
}

TEST(ServerStart, ExitAtOnceIsRetriedOnceOnANewPortThenReported) {
    ServerRig rig;
    auto fake = rig.install("cpu", {"exit=1"});
    rig.start();
    EXPECT_EQ(start_error(rig, true), "early:The assistant could not start. The runtime exited during start-up (code 1)");
    auto starts = vt::fake_records(fake.record, "start");
    ASSERT_EQ(starts.size(), 2u);
    // Each picks a port of its own: the command line names none.
    EXPECT_EQ(json::write(*starts[0].find("argv")), json::write(*starts[1].find("argv")));
    EXPECT_EQ(rig.states().back(), "error:The assistant could not start. The runtime exited during start-up (code 1)");
    EXPECT_TRUE(ai_proc::sidecar_registry().entries().empty());
}

TEST(ServerStart, FirstExitThenHealthyStartsOnTheRetry) {
    ServerRig rig;
    auto fake = rig.install("cpu", {"exit=3", "exit_once"});
    rig.start();
    EXPECT_TRUE(rig.run(ensure_server_ready(rig.server, true)).running);
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 2u);
}

TEST(ServerStart, LateExitIsAPlainErrorAndNotRetried) {
    ServerRig rig;
    auto fake = rig.install("cpu", {"exit_after_ms=600", "exit=2"});
    auto settings = ServerRig::short_settings();
    settings.launch.early_exit_window = 300ms;
    rig.start(settings);
    EXPECT_EQ(start_error(rig, true), "The assistant could not start. The runtime exited during start-up (code 2)");
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 1u);
}

TEST(ServerStart, AnotherProgramOnThePortFailsTheStartAndHearsNoKey) {
    // The runtime binds any free port itself, so a stranger can at most
    // share it once the runtime holds it.
    const std::vector<std::string> scenarios[] = {
        {"impostor", "impostor_s=5", "share_port"},
    };
    for (const auto& items : scenarios) {
        SCOPED_TRACE(items.back());
        log::LogCapture logs;
        ServerRig rig;
        auto fake = rig.install("cpu", items);
        rig.start();
        EXPECT_EQ(start_error(rig, true), "The assistant could not start. Another program is listening on the assistant's port.");
        EXPECT_EQ(rig.states().back(),
                  "error:The assistant could not start. Another program is listening on the assistant's port.");
        EXPECT_TRUE(logs.contains("not the runtime we started"));
        EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 1u);  // not retried on another port
        EXPECT_TRUE(ai_proc::sidecar_registry().entries().empty());
        for (const auto& r : vt::fake_records(fake.record, "request")) {
            EXPECT_EQ(r.find("path")->as_string(), "/health");
            EXPECT_EQ(r.find("auth")->as_string(), "none");
        }
    }
}

TEST(ServerStart, NoStrangerCanTakeThePortFirst) {
    // A stranger ready to bind the port it reads off the command line finds
    // "--port 0" there: the runtime's own bind picks the port, and the start
    // goes to it.
    const std::vector<std::string> scenarios[] = {
        {"impostor", "impostor_s=5"},
        {"impostor", "impostor_s=5", "bind_delay_ms=1500"},
    };
    for (const auto& items : scenarios) {
        SCOPED_TRACE(items.back());
        ServerRig rig;
        auto fake = rig.install("cpu", items);
        rig.start();
        EXPECT_TRUE(rig.run(ensure_server_ready(rig.server, true)).running);
        const auto starts = vt::fake_records(fake.record, "start");
        ASSERT_EQ(starts.size(), 1u);
        const auto argv = strings_of(*starts[0].find("argv"));
        const auto port_at = std::find(argv.begin(), argv.end(), "--port");
        ASSERT_NE(port_at, argv.end());
        EXPECT_EQ(*(port_at + 1), "0");
        for (const auto& r : vt::fake_records(fake.record, "request")) EXPECT_EQ(r.find("impostor"), nullptr);
    }
}

// Where the kernel's socket diagnostics cannot answer, the socket tables
// tell the runtime's port and who holds each connection: the start goes on.
TEST(ServerStart, WhereTheSocketDiagnosticsCannotAnswerTheSocketTablesDo) {
    for (const auto fault : {vt::SocketLookupFault::Refused, vt::SocketLookupFault::NoHandler,
                             vt::SocketLookupFault::ErrorInDumpsLastMessage}) {
        SCOPED_TRACE(static_cast<int>(fault));
        ServerRig rig;
        auto fake = rig.install("cpu");
        rig.start();
        vt::SocketLookupFaults faults(fault);
        EXPECT_EQ(start_error(rig, true), "started");
        EXPECT_GT(faults.table_reads(), 0u);
        EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 1u);
    }
}

// Where nothing can tell who holds the runtime's port, the start fails at
// once (the limit on a clock nobody moves never comes) with the text that
// says so; the graphics card is not blamed for it, and nothing is left running.
TEST(ServerStart, NothingThatCanTellWhoHoldsThePortFailsTheStartAtOnce) {
    ServerRig rig(vt::server_list_json(vt::backend_json("cpu") + "," + vt::backend_json("vulkan", 'b')));
    ai_backend::BackendVerdict vulkan{"vulkan", "b100", "m1", 1, "probe", 20.0, 5000};
    ai_backend::save_backend_verdict(rig.ai_dir, vulkan);
    auto gpu = rig.install("vulkan", {}, 'b');
    auto cpu = rig.install("cpu");
    rig.start();
    vt::SocketLookupFaults faults(vt::SocketLookupFault::NothingReadable);
    const std::string text = "The assistant could not start. Could not check which program listens on the assistant's port.";
    EXPECT_EQ(start_error(rig, true), text);
    EXPECT_EQ(rig.states().back(), "error:" + text);
    // Killed before it may even have recorded its start; no other runtime tried.
    EXPECT_LE(vt::fake_records(gpu.record, "start").size(), 1u);
    EXPECT_TRUE(vt::fake_records(cpu.record, "start").empty());
    EXPECT_TRUE(vt::fake_records(gpu.record, "request").empty());
    const auto saved = ai_backend::load_backend_verdict(rig.ai_dir, "b100", "m1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->backend, "vulkan");
    EXPECT_TRUE(ai_proc::sidecar_registry().entries().empty());
}

TEST(ServerStart, ExitTextsForASignalAndForAnOutOfDateRuntime) {
    {
        ServerRig rig;
        auto fake = rig.install("cpu", {"abort"});
        rig.start();
        EXPECT_EQ(start_error(rig, true),
                  "early:The assistant could not start. The runtime was stopped by signal 6 during start-up");
        EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 2u);
    }
    // An older build refuses "-fa on": no retry, and its words reach the log.
    log::LogCapture logs;
    ServerRig rig;
    auto fake = rig.install("cpu", {"refuse_flag=-fa"});
    rig.start();
    EXPECT_EQ(start_error(rig, true),
              "The assistant could not start. The installed assistant runtime is not the version this app expects "
              "(it refused a start-up option)");
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 1u);
    EXPECT_TRUE(logs.contains("[ai] the runtime refused its command line; it wrote:"));
    EXPECT_TRUE(logs.contains("[ai]   error: invalid argument: on"));
    EXPECT_TRUE(ai_proc::sidecar_registry().entries().empty());
}

// The key reaches the server in its environment only: a server that writes
// it out has it blotted in every line the log copies, the debug copies of
// both its outputs (each copy on a line) and the lines logged when it
// refuses its command line.
TEST(ServerStart, TheKeyAServerWritesOutNeverReachesTheLog) {
    log::LogCapture logs;
    {
        ServerRig rig;
        auto fake = rig.install("cpu", {"print_key"});
        rig.start();
        (void)rig.run(ensure_server_ready(rig.server, true));
        const auto ep = rig.run(server_endpoint(*rig.server));
        ASSERT_TRUE(ep);
        EXPECT_TRUE(vt::eventually([&] { return logs.contains("[llama-server] api key: [key]"); }))
            << "the server's error output was not copied with its key blotted";
        EXPECT_TRUE(vt::eventually(
            [&] { return logs.contains("[llama-server] key on standard output: [key] [key]"); }))
            << "the server's standard output was not copied with its key blotted";
        for (const auto& r : logs.records()) EXPECT_EQ(r.message.find(ep->api_key), std::string::npos) << r.message;
    }
    ServerRig rig;
    auto fake = rig.install("cpu", {"print_key", "refuse_flag=-fa"});
    rig.start();
    EXPECT_NE(start_error(rig, true), "started");
    EXPECT_TRUE(logs.contains("[ai] the runtime refused its command line; it wrote:"));
    EXPECT_TRUE(logs.contains("[ai]   api key: [key]"));
}

// The limit is on the server's clock: it passes when the test moves the
// clock past it, once the fake has been asked at least once.
TEST(ServerStart, NeverHealthyEndsAtTheLimitWithNothingLeftRunning) {
    ServerRig rig;
    auto fake = rig.install("cpu", {"never_healthy"});
    auto settings = ServerRig::short_settings();
    settings.launch.health_limit = 3000ms;
    rig.start(settings);
    std::thread mover([&] {
        (void)vt::eventually([&] { return !vt::fake_records(fake.record, "request").empty(); }, 60s, 1ms);
        rig.ai.clock.advance_ms(3'000);
    });
    EXPECT_EQ(start_error(rig, true), "The assistant could not start. The assistant did not start in time");
    mover.join();
    auto starts = vt::fake_records(fake.record, "start");
    ASSERT_EQ(starts.size(), 1u);
    const pid_t pid = static_cast<pid_t>(starts[0].find("pid")->as_u64());
    EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
    EXPECT_FALSE(has_pid(static_cast<std::uint32_t>(pid)));
}

TEST(ServerStart, MissingModelAndMissingRuntimeListHaveTheirTexts) {
    {
        ServerRig rig;
        std::filesystem::remove(rig.ai.ai_runtime->models_dir / "m1.gguf");
        rig.start();
        EXPECT_EQ(start_error(rig, true), "The assistant has not been downloaded yet.");
    }
    {
        ServerRig rig(vt::server_list_json(""));
        rig.start();
        EXPECT_EQ(start_error(rig, true), "No usable assistant runtime for this computer.");
    }
}

TEST(ServerStart, FailedGraphicsStartSavesACpuVerdictAndStartsOnTheProcessor) {
    ServerRig rig(vt::server_list_json(vt::backend_json("cpu") + "," + vt::backend_json("vulkan", 'b')));
    ai_backend::BackendVerdict vulkan{"vulkan", "b100", "m1", 1, "probe", 20.0, 5000};
    ai_backend::save_backend_verdict(rig.ai_dir, vulkan);
    auto gpu = rig.install("vulkan", {"exit=1"}, 'b');
    auto cpu = rig.install("cpu");
    rig.start();
    AiServerStatus status = rig.run(ensure_server_ready(rig.server, false));
    EXPECT_EQ(status.backend, "cpu");
    EXPECT_EQ(vt::fake_records(gpu.record, "start").size(), 2u);
    auto saved = ai_backend::load_backend_verdict(rig.ai_dir, "b100", "m1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->backend, "cpu");
    EXPECT_EQ(saved->reason,
              "the GPU server failed to start (The assistant could not start. The runtime exited during start-up (code 1))");
    EXPECT_EQ(rig.states(), (std::vector<std::string>{"loading:Getting the assistant ready...",
                                                      "ready:The assistant is ready."}));
    // The cpu server's command line puts no layers on the card.
    auto argv = strings_of(*vt::fake_records(cpu.record, "start")[0].find("argv"));
    auto ngl = std::find(argv.begin(), argv.end(), "-ngl");
    ASSERT_NE(ngl, argv.end());
    EXPECT_EQ(*(ngl + 1), "0");
}

TEST(ServerStart, GraphicsOnlyModelFailsWithItsCardText) {
    ServerRig rig(vt::server_list_json(vt::backend_json("cpu") + "," + vt::backend_json("vulkan", 'b'),
                                            R"(,"gpuRequired":true,"displayName":"Big One")"));
    rig.install("vulkan", {"exit=1"}, 'b');
    rig.start();
    EXPECT_EQ(start_error(rig, true), "Big One could not start on this computer's graphics card.");
    auto saved = ai_backend::load_backend_verdict(rig.ai_dir, "b100", "m1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->backend, "cpu");
}

TEST(ServerStart, OfflineInstallRunsTheInstalledCopy) {
    // The list names another archive than the installed one; its download
    // cannot reach the network, so the installed copy of the build runs.
    ServerRig rig(vt::server_list_json(vt::backend_json("cpu", 'd')));
    auto fake = rig.install("cpu", {}, 'a');
    rig.start();
    EXPECT_TRUE(rig.run(ensure_server_ready(rig.server, true)).running);
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 1u);
}

TEST(ServerStart, OfflineInstallFallsBackToTheNewestOtherBuild) {
    ServerRig rig(vt::server_list_json(vt::backend_json("cpu", 'd', "b200"), "", "b200"));
    auto older = rig.install("cpu", {}, 'a', "b0", 1000);
    auto newer = rig.install("cpu", {}, 'a', "b1", 2000);
    rig.start();
    EXPECT_TRUE(rig.run(ensure_server_ready(rig.server, true)).running);
    EXPECT_TRUE(vt::fake_records(older.record, "start").empty());
    EXPECT_EQ(vt::fake_records(newer.record, "start").size(), 1u);
}

TEST(ServerStart, WaitingBackgroundCallerJoinsTheFailureOfAStartBegunAfterIt) {
    ServerRig rig;
    auto fake = rig.install("cpu", {"exit_after_ms=1000", "exit=5"});
    auto settings = ServerRig::short_settings();
    settings.launch.early_exit_window = 100ms;
    rig.start(settings);
    auto& rt = rig.ai.app.runtime;
    std::vector<std::string> results(3);
    // First caller runs its plan; the other two read the count while it runs.
    auto call = [&rig](std::string& out) -> runtime::Task<void> { out = co_await start_outcome(rig, false); };
    std::thread a([&] { rt.block_on(call(results[0])); });
    ASSERT_TRUE(vt::eventually([&] { return rig.server->start_gate.starts() != 0; }, 60s, 5ms));
    std::thread b([&] { rt.block_on(call(results[1])); });
    std::thread c([&] { rt.block_on(call(results[2])); });
    a.join();
    b.join();
    c.join();
    // The second and third read the count while the first plan ran: the
    // one that gets the lock first runs a plan of its own, the other joins it.
    const std::string text = "The assistant could not start. The runtime exited during start-up (code 5)";
    EXPECT_EQ(results[0], text);
    std::vector<std::string> later{results[1], results[2]};
    std::sort(later.begin(), later.end());
    EXPECT_EQ(later, (std::vector<std::string>{text, "joined:" + text}));
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 2u);
    // A joined failure is not counted.
    EXPECT_EQ(rig.server->start_backoff.state().failures, 2u);
}

TEST(ServerBackoff, RefusalTextsAndDelays) {
    struct Case {
        std::uint64_t left_ms;
        const char* minutes;
    } cases[] = {{1, "1 minute,"}, {30'000, "1 minute,"}, {59'900, "1 minute,"}, {60'000, "1 minute,"},
                 {60'999, "1 minute,"}, {61'000, "2 minutes,"}, {90'000, "2 minutes,"}, {1'800'000, "30 minutes,"}};
    for (const auto& c : cases) {
        EXPECT_EQ(backoff_refusal_text(c.left_ms),
                  std::string("The assistant could not start. It will try again in ") + c.minutes + " or press Try again.")
            << c.left_ms;
    }
    const std::optional<std::uint64_t> delays[] = {std::nullopt, std::nullopt, 60, 120, 240, 480, 960, 1800, 1800};
    for (std::uint32_t f = 0; f < 9; ++f) EXPECT_EQ(backoff_delay_seconds(f), delays[f]) << f;
}

TEST(ServerBackoff, CountedFailuresRefuseBackgroundStartsUntilTheirTimeOrAnExplicitStart) {
    ServerRig rig;
    auto fake = rig.install("cpu", {"exit=1"});
    rig.start();
    const std::string failed = "early:The assistant could not start. The runtime exited during start-up (code 1)";
    EXPECT_EQ(start_error(rig, false), failed);  // 1st: no wait yet
    EXPECT_EQ(start_error(rig, false), failed);  // 2nd: 60 s
    const auto starts = vt::fake_records(fake.record, "start").size();
    EXPECT_EQ(start_error(rig, false), "The assistant could not start. It will try again in 1 minute, or press Try again.");
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), starts);  // refused without a start
    EXPECT_EQ(rig.states().back(), "error:The assistant could not start. It will try again in 1 minute, or press Try again.");
    rig.ai.clock.advance_ms(60'000);
    EXPECT_EQ(start_error(rig, false), failed);  // 3rd: 120 s
    rig.ai.clock.advance_ms(30'000);
    EXPECT_EQ(start_error(rig, false), "The assistant could not start. It will try again in 2 minutes, or press Try again.");

    // An explicit start skips the gate; its success clears the back-off.
    vt::set_fake_items(fake, {});
    EXPECT_EQ(start_error(rig, true), "started");
    EXPECT_EQ(rig.server->start_backoff.state().failures, 0u);
    EXPECT_FALSE(rig.server->start_backoff.state().retry_after);
}

TEST(ServerBackoff, ForegroundChatStartClearsTheBackoffFirst) {
    ServerRig rig;
    auto fake = rig.install("cpu", {"exit=1"});
    rig.start();
    (void)start_error(rig, false);
    (void)start_error(rig, false);
    EXPECT_THROW(rig.run(start_server_task(rig.server, false)), Error);  // background: refused
    vt::set_fake_items(fake, {});
    rig.run(start_server_task(rig.server, true));
    EXPECT_TRUE(rig.run(server_status(*rig.server)).running);
}

TEST(ServerBackoff, DownloadAndJoinedFailuresAreNotCounted) {
    EXPECT_TRUE(exempt_from_backoff(std::make_exception_ptr(JoinedStart("x"))));
    EXPECT_TRUE(exempt_from_backoff(std::make_exception_ptr(Error("That download is already in progress."))));
    EXPECT_TRUE(exempt_from_backoff(
        std::make_exception_ptr(ai_runtime::AiFailure(ai_runtime::ErrorKind::Offline, "offline"))));
    EXPECT_FALSE(exempt_from_backoff(
        std::make_exception_ptr(ai_runtime::AiFailure(ai_runtime::ErrorKind::Checksum, "damaged"))));
    EXPECT_FALSE(exempt_from_backoff(std::make_exception_ptr(ExitedEarly("x"))));
}

}  // namespace
