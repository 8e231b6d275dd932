// The assistant against the real model server, built from its pinned
// source and installed as the runtime, with a tiny random model: the road a
// learner takes through the headless door, and what the server really says.
#include <gtest/gtest.h>
#include <fmt/core.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ai_data_root.hpp"
#include "fixtures/server_command.hpp"
#include "platform/process.hpp"
#include "fixtures/tiny_chat_model.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace fs = std::filesystem;
namespace vt = velquor::testing;
using vt::AiRoot;
using vt::call;

constexpr std::string_view kTooMuch =
    "That was too much for the assistant to read at once. Start a new chat or shorten the code.";

// The real server installed as the cpu runtime of build b100, and the tiny
// model as m1.
fs::path install_real_server(AiRoot& root, std::uint32_t context = 256) {
    const fs::path folder = root.ai / "runtime" / "b100" / "cpu";
    fs::create_directories(folder);
    const fs::path exe = folder / "llama-server";
    fs::copy_file(VELQUOR_MODEL_SERVER, exe, fs::copy_options::overwrite_existing);
    std::ofstream(folder / ".ready") << R"({"build":"b100","backend":"cpu","exe":"llama-server","sha256":")"
                                     << std::string(64, 'a') << R"(","installedAt":1000})";
    vt::write_tiny_chat_model(root.ai / "models" / "m1.gguf", {.context = context});
    return exe;
}

// The processes running `exe`.
std::vector<pid_t> processes_of(const fs::path& exe) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::error_code ec;
        const fs::path target = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
        if (!ec && target == exe) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

pid_t the_server(const fs::path& exe) {
    const auto pids = processes_of(exe);
    return pids.size() == 1 ? pids[0] : 0;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> nul_separated(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = bytes.find('\0', from)) != std::string::npos; from = at + 1)
        out.push_back(bytes.substr(from, at - from));
    return out;
}

bool for_request(const json::Value& event, std::string_view name, std::string_view id) {
    if (event.find("event")->as_string() != name) return false;
    const json::Value* payload = event.find("payload");
    return payload && payload->find("requestId")->as_string() == id;
}

std::optional<json::Value> closing(const std::vector<json::Value>& events, std::string_view id) {
    for (const auto& e : events)
        if (for_request(e, "ai:done", id) || for_request(e, "ai:error", id)) return e;
    return std::nullopt;
}

std::string streamed(const std::vector<json::Value>& events, std::string_view id) {
    std::string text;
    for (const auto& e : events)
        if (for_request(e, "ai:chunk", id)) text += e.find("payload")->find("delta")->as_string();
    return text;
}

// The closing event of a question: "done REASON" or "error MESSAGE", with
// the text of "ai:done" in `text`.
std::string ask(vt::HeadlessProcess& p, int id, std::string_view rid, std::string_view extra = "",
                std::string* text = nullptr) {
    const std::string args =
        fmt::format(R"({{"request":{{"requestId":"{}","system":"Be brief.","prompt":"Hi"{}}}}})", rid, extra);
    const std::string answer = call(p, id, "ai_chat", args);
    if (answer != fmt::format(R"({{"id":{},"ok":null}})", id)) return "refused " + answer;
    if (!p.wait_for_events([&](const auto& events) { return closing(events, rid).has_value(); }, 120s))
        return "(no closing event) " + p.stderr_text();
    const json::Value e = *closing(p.events(), rid);
    const json::Value& payload = *e.find("payload");
    if (e.find("event")->as_string() == "ai:error") return "error " + payload.find("message")->as_string();
    if (text) *text = payload.find("text")->as_string();
    return "done " + payload.find("finishReason")->as_string();
}

// The server's threads wait for each other on every step: on a machine
// busy with builds and other tests, one of eight threads descheduled holds
// all of them up. The tests and what they start (the app sizes the server
// by the cores it may use) keep to two cores.
class TwoCores : public ::testing::Environment {
public:
    void SetUp() override {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
        cpu_set_t two;
        CPU_ZERO(&two);
        int kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
            if (!CPU_ISSET(cpu, &mine)) continue;
            CPU_SET(cpu, &two);
            ++kept;
        }
        ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    }
};
const auto* const kTwoCores = ::testing::AddGlobalTestEnvironment(new TwoCores);

TEST(AiPeer, StartsOnItsCommandLineAnswersFillsItsContextAndLeavesNothingBehind) {
    AiRoot root;
    const fs::path exe = install_real_server(root);
    auto p = root.launch();
    const std::string ensured = call(*p, 1, "ai_server_ensure", R"({"explicit":true})", 120s);
    ASSERT_NE(ensured.find(R"("running":true,"ready":true)"), std::string::npos) << ensured << p->stderr_text();
    // The context planned with is the one the server serves: the model's trained 256.
    EXPECT_NE(ensured.find(R"("contextSize":256,)"), std::string::npos) << ensured;
    const pid_t server = the_server(exe);
    ASSERT_NE(server, 0);

    // It took its exact command line.
    const auto argv = nul_separated(read_all(fmt::format("/proc/{}/cmdline", server)));
    const auto port_at = std::find(argv.begin(), argv.end(), "--port");
    ASSERT_NE(port_at, argv.end());
    EXPECT_EQ(argv, velquor::testing::expected_server_command(exe, root.ai / "models" / "m1.gguf",
                                                              static_cast<std::uint16_t>(std::stoi(*(port_at + 1)))));

    struct Case {
        std::string id, extra, closing;
    };
    const Case cases[] = {
        // Cut at its token limit, continued, then out of room.
        {"limit", R"(,"maxTokens":8)", "done length"},
        // Runs into the end of the context: the server marks it truncated.
        {"fills", "", "done length"},
        // More than the context holds: refused before any answer.
        {"over", fmt::format(R"(,"prompt":"{}")", std::string(3000, 'x')), fmt::format("error {}", kTooMuch)},
        // A schema the server cannot turn into a grammar.
        {"schema", R"(,"jsonSchema":{"type":"object","properties":{"a":{"$ref":"#/nowhere"}}})",
         "error The assistant couldn't answer. Try again."},
    };
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string text;
        EXPECT_EQ(ask(*p, ++id, c.id, c.extra, &text), c.closing);
        if (c.closing.starts_with("done")) {
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text, streamed(p->events(), c.id));
        }
    }

    // The key is the child's alone: in no log, no output of ours.
    std::string key;
    for (const std::string& entry : nul_separated(read_all(fmt::format("/proc/{}/environ", server))))
        if (entry.starts_with("LLAMA_API_KEY=")) key = entry.substr(14);
    ASSERT_EQ(key.size(), 32u);
    p->close_input();
    const auto status = p->wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
    EXPECT_EQ(p->stderr_text().find(key), std::string::npos);
    for (const auto& f : fs::recursive_directory_iterator(root.root.path())) {
        if (!f.is_regular_file() || f.path().extension() == ".gguf" || f.path() == exe) continue;
        EXPECT_EQ(read_all(f.path()).find(key), std::string::npos) << f.path();
    }
    // No child is left after the exit.
    EXPECT_TRUE(vt::process_gone(server));
    EXPECT_TRUE(processes_of(exe).empty());
}

TEST(AiPeer, CancelAQuestionWhileOneRunsAndAKilledServer) {
    AiRoot root;
    const fs::path exe = install_real_server(root, 8192);
    auto p = root.launch();
    ASSERT_NE(call(*p, 1, "ai_server_ensure", R"({"explicit":true})", 120s).find(R"("ready":true)"),
              std::string::npos);

    // A long answer: cancelled once it streams; a second question meanwhile is refused.
    ASSERT_EQ(call(*p, 2, "ai_chat", R"({"request":{"requestId":"long","system":"","prompt":"Hi","maxTokens":8000}})"),
              R"({"id":2,"ok":null})");
    ASSERT_TRUE(p->wait_for_events([](const auto& events) { return !streamed(events, "long").empty(); }, 60s));
    const std::string second = call(*p, 3, "ai_chat", R"({"request":{"requestId":"other","system":"","prompt":"Hi"}})");
    EXPECT_NE(second.find(R"("error":)"), std::string::npos) << second;
    EXPECT_EQ(call(*p, 4, "ai_cancel", R"({"requestId":"long"})"), R"({"id":4,"ok":null})");
    ASSERT_TRUE(p->wait_for_events([](const auto& events) { return closing(events, "long").has_value(); }, 60s));
    EXPECT_EQ(json::write(*closing(p->events(), "long")->find("payload")->find("finishReason")), R"("cancelled")");

    // Killed between questions: the next question starts it again.
    const pid_t first = the_server(exe);
    ASSERT_NE(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(vt::process_gone(first));
    EXPECT_EQ(ask(*p, 5, "after-kill", R"(,"maxTokens":4)"), "done length");
    const pid_t second_server = the_server(exe);
    EXPECT_NE(second_server, 0);
    EXPECT_NE(second_server, first);

    // Killed mid-answer: the learner is told, and the question after it is answered.
    ASSERT_EQ(call(*p, 6, "ai_chat", R"({"request":{"requestId":"cut","system":"","prompt":"Hi","maxTokens":8000}})"),
              R"({"id":6,"ok":null})");
    ASSERT_TRUE(p->wait_for_events([](const auto& events) { return !streamed(events, "cut").empty(); }, 60s));
    ASSERT_EQ(::kill(second_server, SIGKILL), 0);
    ASSERT_TRUE(p->wait_for_events([](const auto& events) { return closing(events, "cut").has_value(); }, 60s));
    EXPECT_EQ(closing(p->events(), "cut")->find("event")->as_string(), "ai:error");
    EXPECT_EQ(ask(*p, 7, "again", R"(,"maxTokens":4)"), "done length");
}

// Other programs hold 20,000 idle loopback connections (more than one
// holder when a process may not open that many descriptors), each end of
// them a row of the socket table; ended by the test as it goes.
class IdleConnections {
public:
    explicit IdleConnections(long wanted) {
        while (held_ < wanted) {
            platform::Command command{.program = fmt::format("{}/idle_connections", VELQUOR_FIXTURE_PROGRAMS_DIR),
                                      .args = {std::to_string(wanted - held_)}};
            command.stdin_mode = platform::Stdio::piped;
            command.stdout_mode = platform::Stdio::piped;
            command.kill_on_drop = true;
            Holder h{platform::spawn(command)};
            h.input = h.child.take_stdin();
            platform::PipeReader out = *h.child.take_stdout();
            std::string line;
            char buf[64];
            while (line.find('\n') == std::string::npos) {
                const auto n = out.read_for(buf, 60s);
                if (!n || *n == 0) break;
                line.append(buf, *n);
            }
            const long held = std::atol(line.c_str());
            if (held <= 0) break;  // the system lets no more be opened
            held_ += held;
            holders_.push_back(std::move(h));
        }
    }
    long held() const { return held_; }

private:
    struct Holder {
        platform::Child child;
        std::optional<platform::PipeWriter> input;  // its end tells it to go
    };
    std::vector<Holder> holders_;
    long held_ = 0;
};

// Every answer is cut at its token limit and continued twice, each round
// streamed by a server that ends its connection after it, while the socket
// table is crowded with other programs' connections: no question is
// refused, the one server is never stopped, the assistant never pauses.
TEST(AiPeer, ContinuedAnswersBesideManyIdleConnectionsAreAllAnswered) {
    const IdleConnections crowd(20'000);
    ASSERT_EQ(crowd.held(), 20'000);
    AiRoot root;
    const fs::path exe = install_real_server(root, 8192);
    auto p = root.launch();
    ASSERT_NE(call(*p, 1, "ai_server_ensure", R"({"explicit":true})", 120s).find(R"("ready":true)"),
              std::string::npos);
    const pid_t server = the_server(exe);
    ASSERT_NE(server, 0);

    int id = 10;
    int answered = 0;
    for (int q = 0; q < 100; ++q) {
        const std::string rid = fmt::format("q{}", q);
        const std::string closing = ask(*p, ++id, rid, R"(,"maxTokens":4)");
        EXPECT_EQ(closing, "done length") << rid;
        if (closing != "done length") break;
        ++answered;
    }
    EXPECT_EQ(answered, 100);
    EXPECT_EQ(processes_of(exe), std::vector<pid_t>{server}) << "the server was stopped";
    for (const std::string& state : vt::server_states(*p))
        EXPECT_FALSE(state.starts_with("stopped:") || state.starts_with("error:")) << state;
    // Each answer took two rounds more than the first (the log says, once the app is gone).
    p->close_input();
    ASSERT_TRUE(p->wait_exit(30s));
    std::string log = p->stderr_text();
    for (const auto& f : fs::recursive_directory_iterator(root.root.path()))
        if (f.is_regular_file() && f.path().extension() == ".log") log += read_all(f.path());
    std::size_t second_rounds = 0;
    for (std::size_t at = 0; (at = log.find("continuing a truncated answer (round 2", at)) != std::string::npos; ++at)
        ++second_rounds;
    EXPECT_EQ(second_rounds, 100u);
    EXPECT_EQ(log.find("another program"), std::string::npos);
    EXPECT_EQ(log.find("nothing sent"), std::string::npos);
}

TEST(AiPeer, IdleStopAndADamagedModel) {
    {
        AiRoot root;
        const fs::path exe = install_real_server(root);
        auto p = root.launch({{"VELQUOR_TEST_AI_WATCHDOG_MS", "50"}});
        ASSERT_NE(call(*p, 1, "ai_server_ensure", R"({"explicit":true})", 120s).find(R"("ready":true)"),
                  std::string::npos);
        const pid_t server = the_server(exe);
        root.set_clock(1'799'000);
        root.set_clock(1'000);
        int id = 100;
        vt::wait_for_state(*p, "stopped:", id);
        EXPECT_TRUE(vt::process_gone(server));
    }
    AiRoot root;
    const fs::path exe = install_real_server(root);
    std::ofstream(root.ai / "models" / "m1.gguf", std::ios::trunc) << "GGUF but nothing after it";
    auto p = root.launch();
    const std::string answer = call(*p, 1, "ai_server_ensure", R"({"explicit":true})", 120s);
    EXPECT_NE(answer.find(R"("error":"The assistant could not start. )"), std::string::npos) << answer;
    EXPECT_TRUE(processes_of(exe).empty());
}

}  // namespace
