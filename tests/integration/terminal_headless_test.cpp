// Terminal sessions through `velquor --headless`: bash in a pseudo terminal,
// its lines as "terminal-output" events, the ready and closing notices, and
// the session commands.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/error_of.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "process_gone.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::error_of;
using velquor::testing::HeadlessProcess;
namespace vt = velquor::testing;

// Drives shell sessions through one headless process and judges them by the events it sends back.
// A test opens a session, writes input to it, then waits until the events, filtered by session and
// joined by output type, hold the text it expects. Output arrives apart from the answer to a
// write, so a test has to wait for the text before it looks at it. The fixture gives each test its
// own folder and process, so sessions of one test never show up in another.
const std::string kReady = "\u2705 Terminal session established and ready for commands.\r\n";

// Copies the payloads, so the result does not depend on the event list passed in. The event name
// is tested first, so a payload is read for its session only when it belongs to "terminal-output".
std::vector<json::Value> outputs_of(const std::vector<json::Value>& events, const std::string& session) {
    std::vector<json::Value> out;
    for (const json::Value& e : events)
        if (e.find("event")->as_string() == "terminal-output" &&
            e.find("payload")->find("session_id")->as_string() == session)
            out.push_back(*e.find("payload"));
    return out;
}

// Keeps the order of the events, so text that was split over several payloads can still be found
// in one piece.
std::string joined(const std::vector<json::Value>& payloads, const std::string& type) {
    std::string out;
    for (const json::Value& p : payloads)
        if (p.find("output_type")->as_string() == type) out += p.find("data")->as_string();
    return out;
}

int count_of(const std::vector<json::Value>& payloads, const std::string& type) {
    return static_cast<int>(std::count_if(payloads.begin(), payloads.end(), [&](const json::Value& p) {
        return p.find("output_type")->as_string() == type;
    }));
}

class TerminalHeadless : public ::testing::Test {
protected:
    json::Value call(const std::string& cmd, json::Object args = {}) { return p.call(cmd, std::move(args)); }
    // A failure is recorded with EXPECT, since a fatal assertion cannot be used in a function that
    // returns a value. Without an "ok" the id comes back empty, and the caller has to notice that.
    std::string open_session() {
        const json::Value a = call("create_terminal_session");
        EXPECT_TRUE(a.find("ok") && a.find("ok")->is_string()) << json::write(a) << p.stderr_text();
        return a.find("ok") ? a.find("ok")->as_string() : "";
    }
    // Sorted, so that comparisons do not hang on the order in which the program lists its
    // sessions.
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        // Held in a variable because the loop below walks an array inside it; a temporary answer
        // would be gone before the first step.
        const json::Value answer = call("list_terminal_sessions");
        for (const json::Value& v : answer.find("ok")->as_array()) ids.push_back(v.as_string());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    bool wait_stdout(const std::string& session, const std::string& text) {
        return p.wait_for_events([&](const auto& ev) {
            return joined(outputs_of(ev, session), "Stdout").find(text) != std::string::npos;
        });
    }

    // The folder must be declared before the process: the process is built from its path, and
    // members are destroyed in reverse, so the process goes before its folder.
    vt::TempDir dir;
    HeadlessProcess p{dir.path()};
};

TEST_F(TerminalHeadless, RunsCommandsAndTellsTheShellsEnd) {
    EXPECT_TRUE(listed().empty());
    const std::string a = open_session();
    const std::string b = open_session();
    // Stops the test here when open_session failed and gave an empty id.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    std::vector<std::string> both{a, b};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(listed(), both);

    // Quoted so that the terminal's echo of the line cannot pass for its output.
    EXPECT_TRUE(call("write_to_terminal", {{"sessionId", a}, {"data", "echo h''i\n"}}).find("ok"));
    // The terminal turns the shell's "\n" into "\r\n", so the expected lines end in both.
    ASSERT_TRUE(wait_stdout(a, "hi\r\n")) << p.stderr_text();
    // The session's PATH and TERM.
    EXPECT_TRUE(call("write_to_terminal", {{"sessionId", a}, {"data", "echo \"t=$TERM\"; echo \"p=$PATH\"\n"}}).find("ok"));
    ASSERT_TRUE(wait_stdout(a, "t=xterm-256color\r\n"));
    EXPECT_TRUE(wait_stdout(a, "p=/usr/local/bin:"));
    // The terminal is 30 rows by 120 columns.
    EXPECT_TRUE(call("write_to_terminal", {{"sessionId", a}, {"data", "echo \"s=$(stty size)\"\n"}}).find("ok"));
    // stty prints the rows first, then the columns.
    EXPECT_TRUE(wait_stdout(a, "s=30 120\r\n"));

    EXPECT_TRUE(call("write_to_terminal", {{"sessionId", a}, {"data", "exit\n"}}).find("ok"));
    const std::string closed = "\r\n\U0001F4A5 Terminal session closed: Process exited normally\r\n";
    // Compares the whole joined text, so a partial or additional "Error" text does not satisfy the
    // wait.
    ASSERT_TRUE(p.wait_for_events([&](const auto& ev) { return joined(outputs_of(ev, a), "Error") == closed; }));
    const std::vector<json::Value> out = outputs_of(p.events(), a);
    EXPECT_EQ(count_of(out, "Success"), 1);
    EXPECT_EQ(joined(out, "Success"), kReady);
    EXPECT_EQ(count_of(out, "Error"), 1);
    EXPECT_EQ(out.back().find("output_type")->as_string(), "Error");  // the closing notice comes last
    // The whole payload is compared, so an added or missing field fails too.
    EXPECT_EQ(json::write(out.back()), json::write(json::Value(json::Object{
                                           {"session_id", a}, {"data", closed}, {"output_type", "Error"}})));
    for (const json::Value& o : out)
        if (o.find("output_type")->as_string() == "Stdout") {
            const std::string d = o.find("data")->as_string();
            EXPECT_EQ(d.back(), '\n') << d;  // whole lines only
        }
    EXPECT_EQ(listed(), both);  // an ended shell stays listed until it is terminated

    EXPECT_TRUE(call("terminate_terminal", {{"sessionId", a}}).find("ok")->is_null());
    // Terminating an unknown id gives the same null answer as a real one, while writing to an
    // ended and removed session, below, is an error.
    EXPECT_TRUE(call("terminate_terminal", {{"sessionId", "no-such-id"}}).find("ok")->is_null());
    EXPECT_EQ(listed(), std::vector<std::string>{b});
    EXPECT_EQ(error_of(call("write_to_terminal", {{"sessionId", a}, {"data", "ls\n"}})), "Session not found: " + a);

    // A non-zero exit, and a bad byte on the screen.
    EXPECT_TRUE(call("write_to_terminal", {{"sessionId", b}, {"data", "printf 'x\\377y\\n'; exit 4\n"}}).find("ok"));
    ASSERT_TRUE(p.wait_for_events([&](const auto& ev) { return count_of(outputs_of(ev, b), "Error") == 1; }));
    const std::vector<json::Value> out_b = outputs_of(p.events(), b);
    EXPECT_EQ(joined(out_b, "Error"), "\r\n\U0001F4A5 Terminal session closed: Process exited with error\r\n");
    // The shell's printf turns \377 into the single byte 0xFF, which is not valid UTF-8, and the
    // event carries U+FFFD (EF BF BD) in its place. The echoed command line shows the escape as
    // typed, so it cannot match.
    EXPECT_NE(joined(out_b, "Stdout").find("x\xEF\xBF\xBDy\r\n"), std::string::npos);
}

// The shell prints three process ids: its own, a plain background job's and that of a job that
// ignores HUP. An ignored signal stays ignored across exec, and exec keeps the process id, so the
// last $! names the stubborn sleep itself.
TEST_F(TerminalHeadless, TerminateHangsUpTheShellAndItsJobs) {
    const std::string a = open_session();
    // The second job ignores the hang-up: it ends with the shell's tree.
    EXPECT_TRUE(call("write_to_terminal",
                     {{"sessionId", a},
                      {"data", "sleep 1000 & j=$!; (trap '' HUP; exec sleep 1000) & echo \"p\"\"id=$$,$j,$!\"\n"}})
                    .find("ok"));
    // Waits for the line end after "pid=" as well, or a number cut off in the middle could be
    // parsed. The split quotes in the command keep the echoed input from containing "pid=".
    ASSERT_TRUE(p.wait_for_events([&](const auto& ev) {
        const std::string s = joined(outputs_of(ev, a), "Stdout");
        return s.find("pid=") != std::string::npos && s.find("\r\n", s.find("pid=")) != std::string::npos;
    }));
    const std::string s = joined(outputs_of(p.events(), a), "Stdout");
    const std::size_t at = s.rfind("pid=") + 4;
    // stoi stops at the first character that is no digit: from "pid=812,813,814" this reads 812,
    // and the searches for the commas below give 813 and 814.
    const pid_t shell = std::stoi(s.substr(at));
    const std::size_t comma = s.find(',', at);
    const pid_t job = std::stoi(s.substr(comma + 1));
    const pid_t stubborn_job = std::stoi(s.substr(s.find(',', comma + 1) + 1));
    EXPECT_TRUE(call("terminate_terminal", {{"sessionId", a}}).find("ok")->is_null());
    EXPECT_TRUE(vt::process_gone(shell));
    EXPECT_TRUE(vt::process_gone(job));
    EXPECT_TRUE(vt::process_gone(stubborn_job));
    // The output task still tells the end.
    EXPECT_TRUE(p.wait_for_events([&](const auto& ev) { return count_of(outputs_of(ev, a), "Error") == 1; }));

    // Shells still open end with the app.
    const std::string b = open_session();
    EXPECT_TRUE(call("write_to_terminal", {{"sessionId", b}, {"data", "echo \"p\"\"id=$$\"\n"}}).find("ok"));
    ASSERT_TRUE(p.wait_for_events([&](const auto& ev) {
        const std::string t = joined(outputs_of(ev, b), "Stdout");
        return t.find("pid=") != std::string::npos && t.find("\r\n", t.find("pid=")) != std::string::npos;
    }));
    const std::string t = joined(outputs_of(p.events(), b), "Stdout");
    const pid_t shell_b = std::stoi(t.substr(t.rfind("pid=") + 4));
    p.close_input();
    // The app must have exited before the shell is looked for, since closing the input only starts
    // the shutdown.
    ASSERT_TRUE(p.wait_exit().has_value());
    EXPECT_TRUE(vt::process_gone(shell_b));
}

}  // namespace
