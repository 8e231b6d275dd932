// The model server through the headless door, with the fake model server
// installed as the runtime: start, events, command line, early exits, the
// graphics fallback, the back-off, idle time, the watchdog and the app's end.
#include <gtest/gtest.h>
#include <fmt/core.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "ai_data_root.hpp"
#include "fixtures/fake_model_server.hpp"
#include "fixtures/minisign_key.hpp"
#include "fixtures/server_command.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/base64.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace vt = velquor::testing;
using vt::HeadlessProcess;

using vt::AiRoot;
using vt::backend_entry;
using vt::call;
using vt::process_gone;
using vt::server_states;
using vt::strings_of;
using vt::wait_for_state;

TEST(AiServerHeadless, EnsureStartsTheFakeReportsStatusAndTheExitEndsIt) {
    AiRoot root;
    auto fake = root.install("cpu");
    auto p = root.launch();
    // The answer comes after the start has finished, so the states checked below are already
    // complete: one "loading", then one "ready".
    const std::string answer = call(*p, 1, "ai_server_ensure", R"({"explicit":true})");
    EXPECT_NE(answer.find(R"("ok":{"running":true,"ready":true,"modelId":"m1","backend":"cpu","sizing":{)"),
              std::string::npos)
        << answer << p->stderr_text();
    EXPECT_NE(answer.find(R"("idleSecondsRemaining":1800})"), std::string::npos) << answer;
    EXPECT_EQ(server_states(*p), (std::vector<std::string>{"loading:Getting the assistant ready...",
                                                           "ready:The assistant is ready."}));

    auto starts = vt::fake_records(fake.record, "start");
    ASSERT_EQ(starts.size(), 1u);
    const auto argv = strings_of(*starts[0].find("argv"));
    // The port is chosen when the server starts and differs from run to run. It is taken from the
    // recorded command line and put into the expected one, so that the other arguments can be
    // compared exactly.
    const auto port_at = std::find(argv.begin(), argv.end(), "--port");
    ASSERT_NE(port_at, argv.end());
    EXPECT_EQ(argv, vt::expected_server_command(fake.exe, root.ai / "models" / "m1.gguf",
                                                static_cast<std::uint16_t>(std::stoi(*(port_at + 1)))));
    // A command line can be read by other processes of the machine, so the key must not be in it;
    // the second check looks at the form of the key the fake did receive.
    EXPECT_FALSE(starts[0].find("argvHasKey")->as_bool());
    EXPECT_TRUE(starts[0].find("apiKeyForm")->as_bool());
    // The health checks carry no key; once the listener is the child's own,
    // the key goes with the one question for the context it serves.
    for (const auto& r : vt::fake_records(fake.record, "request"))
        EXPECT_EQ(r.find("auth")->as_string(), r.find("path")->as_string() == "/props" ? "ok" : "none");
    EXPECT_NE(answer.find(R"("contextSize":4096,)"), std::string::npos) << answer;
    const pid_t fake_pid = static_cast<pid_t>(starts[0].find("pid")->as_u64());

    // 10,500 ms of idle time leave 1789.5 of the 1800 seconds, and the answer drops the half. The
    // keep-alive then starts the count again at 1800 although the clock has not moved.
    root.set_clock(10'500);
    EXPECT_NE(call(*p, 2, "ai_status").find(R"("idleSecondsRemaining":1789})"), std::string::npos);
    EXPECT_EQ(call(*p, 3, "ai_keep_alive"), R"({"id":3,"ok":null})");
    EXPECT_NE(call(*p, 4, "ai_status").find(R"("idleSecondsRemaining":1800})"), std::string::npos);

    p->close_input();
    auto status = p->wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << p->stderr_text();
    EXPECT_TRUE(process_gone(fake_pid));
}

// The first start and one relaunch make the two recorded starts. The early-exit window is
// stretched to 60 seconds so that an exit noticed late on a busy machine still counts as one
// during start-up.
TEST(AiServerHeadless, ExitingRuntimeIsRelaunchedOnceThenReported) {
    AiRoot root;
    auto fake = root.install("cpu", {"exit=1"});
    auto p = root.launch({{"VELQUOR_TEST_AI_EARLY_EXIT_MS", "60000"}});
    // The expected text contains a closing bracket followed by a quote, which would end a plain
    // raw string; hence the "x" delimiter.
    EXPECT_EQ(call(*p, 1, "ai_server_ensure", R"({"explicit":true})"),
              R"x({"id":1,"error":"The assistant could not start. The runtime exited during start-up (code 1)"})x");
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 2u);
    EXPECT_EQ(server_states(*p).back(), "error:The assistant could not start. The runtime exited during start-up (code 1)");
}

TEST(AiServerHeadless, VulkanFailureSavesACpuVerdictAndStartsOnTheProcessor) {
    AiRoot root(backend_entry("cpu", 'a') + "," + backend_entry("vulkan", 'b'));
    // A saved verdict for this model and build makes graphics the first choice, so the test begins
    // with the runtime that fails. Its entry in the list and its install both use 'b', the cpu
    // ones both 'a'.
    std::filesystem::create_directories(root.ai / "backend");
    std::ofstream(root.ai / "backend" / "m1.json")
        << R"({"backend":"vulkan","build":"b100","model_id":"m1","probed_at":1,"reason":"probe","tok_per_sec":20.0,"model_bytes":5000})";
    auto gpu = root.install("vulkan", {"exit=1"}, 'b');
    auto cpu = root.install("cpu");
    auto p = root.launch({{"VELQUOR_TEST_AI_EARLY_EXIT_MS", "60000"}});
    const std::string answer = call(*p, 1, "ai_server_ensure", "{}");
    EXPECT_NE(answer.find(R"("backend":"cpu")"), std::string::npos) << answer;
    // Graphics is tried twice, the start and its relaunch, before the processor gets its single
    // start.
    EXPECT_EQ(vt::fake_records(gpu.record, "start").size(), 2u);
    EXPECT_EQ(vt::fake_records(cpu.record, "start").size(), 1u);
    std::ifstream verdict(root.ai / "backend" / "m1.json");
    std::string text((std::istreambuf_iterator<char>(verdict)), std::istreambuf_iterator<char>());
    // The saved file has a space after the colon and the answer above has none, so the two
    // searches cannot share one string.
    EXPECT_NE(text.find(R"("backend": "cpu")"), std::string::npos) << text;
    EXPECT_NE(text.find("the GPU server failed to start (The assistant could not start. The runtime exited during "
                        "start-up (code 1))"),
              std::string::npos)
        << text;
}

TEST(AiServerHeadless, BackgroundStartsBackOffWithTheirMinuteTexts) {
    AiRoot root;
    auto fake = root.install("cpu", {"exit=1"});
    // Every failed start is relaunched once, however slowly a loaded machine
    // reports the exit.
    auto p = root.launch({{"VELQUOR_TEST_AI_EARLY_EXIT_MS", "60000"}});
    const std::string failed = "The assistant could not start. The runtime exited during start-up (code 1)";
    const auto refusal = [](int minutes) {
        return fmt::format("The assistant could not start. It will try again in {} minute{}, or press Try again.",
                           minutes, minutes >= 2 ? "s" : "");
    };
    int id = 0;
    // Gives the error text, or "(started)" for an answer without one, so a start that unexpectedly
    // works shows up as a plain mismatch.
    auto error_of = [&](std::string_view args) {
        json::Value v = json::parse(call(*p, ++id, "ai_server_ensure", args));
        return v.find("error") ? v.find("error")->as_string() : std::string("(started)");
    };
    // Two failures are let through before the first wait of one minute. After 30 seconds the
    // refusal still says one minute; after 60 the start is tried again. Later failures double the
    // wait to two and then four minutes, and one second into the four the text still says 4.
    EXPECT_EQ(error_of("{}"), failed);
    EXPECT_EQ(error_of("{}"), failed);
    EXPECT_EQ(error_of("{}"), refusal(1));
    root.set_clock(30'000);
    EXPECT_EQ(error_of(R"({"explicit":false})"), refusal(1));
    root.set_clock(30'000);
    EXPECT_EQ(error_of("{}"), failed);  // third failure: two minutes
    EXPECT_EQ(error_of("{}"), refusal(2));
    root.set_clock(120'000);
    EXPECT_EQ(error_of("{}"), failed);  // fourth: four minutes
    root.set_clock(1'000);
    EXPECT_EQ(error_of("{}"), refusal(4));
    EXPECT_EQ(server_states(*p).back(), "error:" + refusal(4));
    // A person's start goes ahead, and its success clears the back-off.
    vt::set_fake_items(fake, {});
    EXPECT_EQ(error_of(R"({"explicit":true})"), "(started)");
    // Four failed attempts with two starts each make eight, and the person's start is the ninth.
    // The refused calls started nothing.
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 9u);
}

TEST(AiServerHeadless, AStrangerOnThePortCountsTowardNoBackOff) {
    // One sharing the port once the runtime holds it fails each start, but
    // the next background start is a fresh one, never refused for a minute.
    AiRoot root;
    auto fake = root.install("cpu", {"impostor", "impostor_s=5", "share_port"});
    auto p = root.launch();
    const std::string taken =
        R"("error":"The assistant could not start. Another program is listening on the assistant's port.")";
    // Three calls give three starts, so this failure also gets no relaunch within a call, unlike a
    // runtime that exits.
    for (int id = 1; id <= 3; ++id) EXPECT_NE(call(*p, id, "ai_server_ensure", "{}").find(taken), std::string::npos);
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 3u);
}

TEST(AiServerHeadless, WatchdogUnloadsAnIdleServer) {
    AiRoot root;
    auto fake = root.install("cpu");
    auto p = root.launch({{"VELQUOR_TEST_AI_WATCHDOG_MS", "50"}});
    ASSERT_NE(call(*p, 1, "ai_server_ensure", R"({"explicit":true})").find(R"("running":true)"), std::string::npos);
    const pid_t fake_pid = static_cast<pid_t>(vt::fake_records(fake.record, "start").at(0).find("pid")->as_u64());
    // 1,799,000 ms and 1,000 ms add up to the 1800 idle seconds, so the second step reaches the
    // limit exactly.
    root.set_clock(1'799'000);
    root.set_clock(1'000);
    // The polling ids begin at 101, away from the ids 1 and 2 that the test uses itself.
    int id = 100;
    wait_for_state(*p, "stopped:", id);
    EXPECT_EQ(server_states(*p).back(), "stopped:");
    EXPECT_EQ(call(*p, 2, "ai_status"), R"({"id":2,"ok":{"running":false,"ready":false,"modelId":"","backend":""}})");
    EXPECT_TRUE(process_gone(fake_pid));
}

TEST(AiServerHeadless, KilledAppLeavesNoModelServerRunning) {
    AiRoot root;
    auto fake = root.install("cpu");
    auto p = root.launch();
    ASSERT_NE(call(*p, 1, "ai_server_ensure", R"({"explicit":true})").find(R"("running":true)"), std::string::npos);
    const pid_t fake_pid = static_cast<pid_t>(vt::fake_records(fake.record, "start").at(0).find("pid")->as_u64());
    // Signal 0 sends nothing and only asks whether the process exists. Without this check a server
    // that had already ended would let the test pass.
    ASSERT_EQ(::kill(fake_pid, 0), 0);
    // The app is killed here rather than told to end through its closed input, so the server's end
    // cannot rest on an orderly shutdown.
    p->kill_now();
    EXPECT_TRUE(process_gone(fake_pid));
}

}  // namespace
