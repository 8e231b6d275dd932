// The headless door's line protocol, with a small command table of its own.
#include "shell/headless/headless_door.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "fixtures/test_app.hpp"
#include "runtime/sleep.hpp"
#include "shell/emit_event.hpp"
#include "shell/headless/request.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::shell::param;
using shell::headless::LineOutput;

TEST(HeadlessRequest, ReadsIdCommandAndArguments) {
    struct Case {
        const char* line;
        const char* id;     // JSON
        const char* cmd;    // nullptr: no request
        const char* args;   // JSON
        const char* error;
    } cases[] = {
        {R"({"id":1,"cmd":"get_theme","args":{}})", "1", "get_theme", "{}", ""},
        {R"({"cmd":"get_theme","id":"a-b"})", R"("a-b")", "get_theme", "null", ""},
        {R"({"id":[1],"cmd":"x","args":[1,2]})", "[1]", "x", "[1,2]", ""},
        {R"({"id":4})", "4", nullptr, "", "invalid request: `cmd` must be a string"},
        {R"({"id":5,"cmd":7})", "5", nullptr, "", "invalid request: `cmd` must be a string"},
        {R"([1,2])", "null", nullptr, "", "invalid request: expected a JSON object"},
        {R"({"id":6,"cmd":)", "null", nullptr, "", "invalid request: EOF while parsing a value at line 1 column 14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = shell::headless::parse_request(c.line);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(json::write(parsed->id), c.id);
        if (c.cmd) {
            ASSERT_TRUE(parsed->request);
            EXPECT_EQ(parsed->request->cmd, c.cmd);
            EXPECT_EQ(json::write(parsed->request->args), c.args);
        } else {
            EXPECT_FALSE(parsed->request);
            EXPECT_EQ(parsed->error, c.error);
        }
    }
    EXPECT_FALSE(shell::headless::parse_request(""));
    EXPECT_FALSE(shell::headless::parse_request(" \t\r"));
}

TEST(HeadlessOutput, LineForms) {
    EXPECT_EQ(LineOutput::answer_line(json::Value(1), shell::Answer::json(R"({"a":1})")), "{\"id\":1,\"ok\":{\"a\":1}}\n");
    EXPECT_EQ(LineOutput::answer_line(json::Value("x"), shell::Answer::error("Command y not found")),
              "{\"id\":\"x\",\"error\":\"Command y not found\"}\n");
    EXPECT_EQ(LineOutput::answer_line(json::Value(2), shell::Answer::bytes({0, 1, 2, 0xff})),
              "{\"id\":2,\"ok\":\"AAEC/w==\",\"encoding\":\"base64\"}\n");
    EXPECT_EQ(LineOutput::event_line("ai:chunk", R"({"requestId":"r","text":"a\nb"})"),
              "{\"event\":\"ai:chunk\",\"payload\":{\"requestId\":\"r\",\"text\":\"a\\nb\"}}\n");
}

constexpr auto Sync = shell::CommandMode::Sync;
constexpr auto Async = shell::CommandMode::Async;
constexpr shell::CommandSpec kTable[] = {
    {"quick", Sync, {text("value")}},
    {"slow", Async, {text("value"), app()}},
};

class HeadlessDoorTest : public ::testing::Test {
protected:
    HeadlessDoorTest() {
        out_fd = ::open((t.dir / "out.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        output = std::make_shared<LineOutput>(out_fd);
        app = std::make_unique<shell::AppHandle>(shell::AppHandle::Parts{
            &t.runtime, output, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(t.dir.path())),
            {}});
        dispatcher = std::make_unique<shell::Dispatcher>(*app, kTable);
        dispatcher->add("quick", [](std::string v) { return v; });
        dispatcher->add("slow", [](std::string v, shell::AppHandle a) -> runtime::Task<std::string> {
            co_await runtime::sleep(200ms);
            shell::emit_event_to_frontend(a, "progress", json::Object{{"value", v}});
            co_return v;
        });
    }
    ~HeadlessDoorTest() override {
        t.runtime.shutdown();
        ::close(out_fd);
    }

    std::vector<std::string> output_lines() {
        std::istringstream in(velquor::testing::read_file(t.dir / "out.jsonl"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    velquor::testing::TestApp t;
    int out_fd = -1;
    std::shared_ptr<LineOutput> output;
    std::unique_ptr<shell::AppHandle> app;
    std::unique_ptr<shell::Dispatcher> dispatcher;
};

TEST_F(HeadlessDoorTest, AnswersEveryCallBeforeTheExitEvent) {
    std::vector<std::string> seen;
    shell::headless::HeadlessDoor door(*dispatcher, output,
                                       {[&](const shell::AppHandle&) { seen.push_back("setup"); },
                                        [&](const shell::AppHandle&, shell::RunEvent e) {
                                            if (e == shell::RunEvent::Exit) seen.push_back("exit after " +
                                                                                        std::to_string(output_lines().size()));
                                        }});
    std::istringstream in(
        "{\"id\":1,\"cmd\":\"slow\",\"args\":{\"value\":\"s\"}}\n"
        "\n"
        "{\"id\":2,\"cmd\":\"quick\",\"args\":{\"value\":\"q\"}}\n"
        "{\"id\":3,\"cmd\":\"quick \",\"args\":{}}\n"
        "{\"id\":4,\"cmd\":\"quick\",\"args\":{\"value\":4}}\n"
        "not json\n");
    EXPECT_EQ(door.run(in), 0);
    const std::vector<std::string> expected = {
        R"({"id":2,"ok":"q"})",
        R"({"id":3,"error":"Command quick  not found"})",
        R"({"id":4,"error":"invalid args `value` for command `quick`: invalid type: integer `4`, expected a string"})",
        R"({"id":null,"error":"invalid request: expected ident at line 1 column 2"})",
        R"({"event":"progress","payload":{"value":"s"}})",
        R"({"id":1,"ok":"s"})",
    };
    EXPECT_EQ(output_lines(), expected);
    EXPECT_EQ(seen, (std::vector<std::string>{"setup", "exit after 6"}));
}

TEST_F(HeadlessDoorTest, AFailedSetUpServesNothing) {
    bool exit_seen = false;
    shell::headless::HeadlessDoor door(
        *dispatcher, output,
        {[](const shell::AppHandle&) { throw Error("unknown path"); },
         [&](const shell::AppHandle&, shell::RunEvent) { exit_seen = true; }});
    std::istringstream in("{\"id\":1,\"cmd\":\"quick\",\"args\":{\"value\":\"q\"}}\n");
    EXPECT_EQ(door.run(in), 1);
    EXPECT_TRUE(output_lines().empty());
    EXPECT_FALSE(exit_seen);
}

}  // namespace
