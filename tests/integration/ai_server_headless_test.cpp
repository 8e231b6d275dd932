// The model server through the headless door, with the fake model server
// installed as the runtime: start, events, command line, early exits, the
// graphics fallback, the back-off, idle time, the watchdog and the app's end.
#include <gtest/gtest.h>
#include <fmt/core.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "fixtures/fake_model_server.hpp"
#include "fixtures/minisign_key.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "modules/ai_backend/server_sizing.hpp"
#include "modules/ai_server/server_launch.hpp"
#include "platform/system_facts.hpp"
#include "util/base64.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace vt = velquor::testing;
using vt::HeadlessProcess;

const vt::MinisignKey& list_key() {
    static const vt::MinisignKey key;
    return key;
}

std::string backend_entry(std::string_view name, char sha) {
    return fmt::format(
        R"("{}":{{"url":"https://127.0.0.1:9/llama-b100-bin-linux-{}-x64.zip","bytes":1000,"sha256":"{}","exe":"llama-server"}})",
        name, name, std::string(64, sha));
}

std::string list_with(const std::string& backends) {
    return fmt::format(
        R"({{"schema":1,"serial":1,"runtime":{{"build":"b100","backends":{{"linux-x64":{{{}}}}}}},)"
        R"("models":[{{"id":"m1","url":"https://127.0.0.1:9/m1.gguf","bytes":5000,"sha256":"{}","rank":0}}]}})",
        backends, std::string(64, 'c'));
}

// A data folder with the signed list cached, the model file and the key file.
struct AiRoot {
    vt::TempDir root;
    std::filesystem::path ai = root.path() / "data" / "ai";
    std::filesystem::path clock_file = root.path() / "clock";
    std::uint64_t mono = 5'000'000;

    explicit AiRoot(const std::string& backends = backend_entry("cpu", 'a')) {
        std::filesystem::create_directories(ai / "models");
        const std::string list = list_with(backends);
        std::ofstream(ai / "manifest.json") << list;
        std::ofstream(ai / "manifest.json.sig")
            << base64_encode(list_key().sign(list, vt::MinisignForm::Prehashed, "timestamp:1"));
        std::ofstream(ai / "models" / "m1.gguf") << "model";
        set_clock(0);
    }

    void set_clock(std::uint64_t advance_ms) {
        mono += advance_ms;
        const std::string tmp = clock_file.string() + ".tmp";
        std::ofstream(tmp) << "1700000000000 " << mono;
        std::filesystem::rename(tmp, clock_file);
    }

    vt::FakeRuntime install(std::string_view backend, std::vector<std::string> items = {}, char sha = 'a') {
        vt::FakeRuntimeOptions o;
        o.sha256 = std::string(64, sha);
        o.items = std::move(items);
        return vt::install_fake_runtime(ai / "runtime", "b100", backend, o);
    }

    std::unique_ptr<HeadlessProcess> launch(std::string watchdog_ms = "") {
        vt::HeadlessProgram program{VELQUOR_AI_TEST_HOST,
                                    {{"VELQUOR_TEST_AI_PUBKEY", base64_encode(list_key().public_key_file())}}};
        if (!watchdog_ms.empty()) program.env.emplace_back("VELQUOR_TEST_AI_WATCHDOG_MS", watchdog_ms);
        return std::make_unique<HeadlessProcess>(root.path(), std::move(program),
                                                 std::vector<std::string>{"--test-clock", clock_file.string()});
    }
};

std::vector<std::string> server_states(const HeadlessProcess& p) {
    std::vector<std::string> out;
    for (const auto& e : p.events()) {
        if (e.find("event")->as_string() != "ai:server:state") continue;
        const json::Value* payload = e.find("payload");
        out.push_back(payload->find("state")->as_string() + ":" + payload->find("message")->as_string());
    }
    return out;
}

std::string call(HeadlessProcess& p, int id, std::string_view cmd, std::string_view args = "{}",
                 std::chrono::milliseconds limit = 30s) {
    p.send(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args));
    return json::write(p.answer(id, limit));
}

std::vector<std::string> strings_of(const json::Value& array) {
    std::vector<std::string> out;
    for (const auto& v : array.as_array()) out.push_back(v.as_string());
    return out;
}

// Gone, or ended and not yet reaped by whoever inherited it.
bool process_gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z'))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Events are read with answers: asks for the status until the state came.
void wait_for_state(HeadlessProcess& p, const std::string& state, int& id) {
    for (int i = 0; i < 500; ++i) {
        auto states = server_states(p);
        if (std::find(states.begin(), states.end(), state) != states.end()) return;
        (void)call(p, ++id, "ai_status");
        std::this_thread::sleep_for(10ms);
    }
}

TEST(AiServerHeadless, EnsureStartsTheFakeReportsStatusAndTheExitEndsIt) {
    AiRoot root;
    auto fake = root.install("cpu");
    auto p = root.launch();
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
    const auto port_at = std::find(argv.begin(), argv.end(), "--port");
    ASSERT_NE(port_at, argv.end());
    const auto machine = platform::probe_memory_and_cores();
    std::vector<std::string> expected = ai_server::build_server_args(
        (root.ai / "models" / "m1.gguf").string(), static_cast<std::uint16_t>(std::stoi(*(port_at + 1))),
        ai_backend::server_sizing(machine.total_memory_mb, machine.logical_cores), "cpu", std::nullopt);
    expected.insert(expected.begin(), fake.exe.string());
    EXPECT_EQ(argv, expected);
    EXPECT_FALSE(starts[0].find("argvHasKey")->as_bool());
    EXPECT_TRUE(starts[0].find("apiKeyForm")->as_bool());
    for (const auto& r : vt::fake_records(fake.record, "request")) EXPECT_EQ(r.find("auth")->as_string(), "ok");
    const pid_t fake_pid = static_cast<pid_t>(starts[0].find("pid")->as_u64());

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

TEST(AiServerHeadless, ExitingRuntimeIsRelaunchedOnceThenReported) {
    AiRoot root;
    auto fake = root.install("cpu", {"exit=1"});
    auto p = root.launch();
    EXPECT_EQ(call(*p, 1, "ai_server_ensure", R"({"explicit":true})"),
              R"x({"id":1,"error":"The assistant could not start. the runtime exited during start-up (code 1)"})x");
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 2u);
    EXPECT_EQ(server_states(*p).back(), "error:The assistant could not start. the runtime exited during start-up (code 1)");
}

TEST(AiServerHeadless, VulkanFailureSavesACpuVerdictAndStartsOnTheProcessor) {
    AiRoot root(backend_entry("cpu", 'a') + "," + backend_entry("vulkan", 'b'));
    std::filesystem::create_directories(root.ai / "backend");
    std::ofstream(root.ai / "backend" / "m1.json")
        << R"({"backend":"vulkan","build":"b100","model_id":"m1","probed_at":1,"reason":"probe","tok_per_sec":20.0,"model_bytes":5000})";
    auto gpu = root.install("vulkan", {"exit=1"}, 'b');
    auto cpu = root.install("cpu");
    auto p = root.launch();
    const std::string answer = call(*p, 1, "ai_server_ensure", "{}");
    EXPECT_NE(answer.find(R"("backend":"cpu")"), std::string::npos) << answer;
    EXPECT_EQ(vt::fake_records(gpu.record, "start").size(), 2u);
    EXPECT_EQ(vt::fake_records(cpu.record, "start").size(), 1u);
    std::ifstream verdict(root.ai / "backend" / "m1.json");
    std::string text((std::istreambuf_iterator<char>(verdict)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(R"("backend": "cpu")"), std::string::npos) << text;
    EXPECT_NE(text.find("the GPU server failed to start (The assistant could not start. the runtime exited during "
                        "start-up (code 1))"),
              std::string::npos)
        << text;
}

TEST(AiServerHeadless, BackgroundStartsBackOffWithTheirMinuteTexts) {
    AiRoot root;
    auto fake = root.install("cpu", {"exit=1"});
    auto p = root.launch();
    const std::string failed = "The assistant could not start. the runtime exited during start-up (code 1)";
    const auto refusal = [](int minutes) {
        return fmt::format("The assistant could not start. It will try again in {} minute{}, or press Try again.",
                           minutes, minutes >= 2 ? "s" : "");
    };
    int id = 0;
    auto error_of = [&](std::string_view args) {
        json::Value v = json::parse(call(*p, ++id, "ai_server_ensure", args));
        return v.find("error") ? v.find("error")->as_string() : std::string("(started)");
    };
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
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 9u);
}

TEST(AiServerHeadless, WatchdogUnloadsAnIdleServer) {
    AiRoot root;
    auto fake = root.install("cpu");
    auto p = root.launch("50");
    ASSERT_NE(call(*p, 1, "ai_server_ensure", R"({"explicit":true})").find(R"("running":true)"), std::string::npos);
    const pid_t fake_pid = static_cast<pid_t>(vt::fake_records(fake.record, "start").at(0).find("pid")->as_u64());
    root.set_clock(1'799'000);
    root.set_clock(1'000);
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
    ASSERT_EQ(::kill(fake_pid, 0), 0);
    p->kill_now();
    EXPECT_TRUE(process_gone(fake_pid));
}

}  // namespace
