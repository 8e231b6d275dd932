// A terminal job that writes faster than the page takes its lines: the
// output task reads no further than the flow's bounds, the lines that wait
// go out together, and terminating the session still ends the job and the
// task, what it left following at the page's pace.
#include "modules/pty_terminal/pty_manager.hpp"
#include "modules/pty_terminal/terminal_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/holding_sink.hpp"
#include "fixtures/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "util/json/reader.hpp"
#include "util/json/value.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace vt = velquor::testing;
using vt::eventually;

class PacedTerminal : public ::testing::Test {
protected:
    ~PacedTerminal() override {
        terminals->kill_all();
        runtime.shutdown();
    }

    vt::TempDir dir;
    runtime::Runtime runtime;
    std::shared_ptr<vt::HoldingSink> sink = std::make_shared<vt::HoldingSink>();
    shell::AppHandle app{shell::AppHandle::Parts{
        &runtime, sink, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(dir.path())), {}}};
    std::shared_ptr<pty_terminal::PtyManager> terminals = std::make_shared<pty_terminal::PtyManager>(app);
};

TEST_F(PacedTerminal, AFloodingJobWaitsForThePageAndEndsWithTheSession) {
    log::LogCapture capture;
    const std::string id = runtime.block_on(terminals->create_terminal_session());
    runtime.block_on(terminals->write_to_terminal(id, "yes " + std::string(1000, 'x') + "\n"));
    ASSERT_TRUE(eventually([&] {
        return sink->held_events() >= shell::EventFlow::kDefaultMarks.high_events ||
               sink->held_bytes() >= shell::EventFlow::kDefaultMarks.high_bytes;
    }));
    std::this_thread::sleep_for(300ms);
    // The session's first line may bring the ready notice past the bound.
    EXPECT_LE(sink->held_events(), shell::EventFlow::kDefaultMarks.high_events + 1);
    // One read of the terminal past the bound, as lines of JSON, at most.
    EXPECT_LT(sink->held_bytes(), shell::EventFlow::kDefaultMarks.high_bytes + 32 * 1024);

    // What the job left on the screen waits its turns, behind the answer;
    // once the page takes it the task reads to the end.
    runtime.block_on(terminals->terminate_terminal(id));
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(sink->held_events(), shell::EventFlow::kDefaultMarks.high_events + 1);
    sink->release();
    EXPECT_TRUE(eventually([&] { return capture.contains("[PtyManager] EOF reached for session: " + id); }));
}

// A page that runs one event at a time, much slower than the job writes:
// the lines that waited come together in the next event, every one once
// and in order, and the closing notice last.
TEST_F(PacedTerminal, APageRunningOneEventAtATimeGetsTheLinesThatWaitedInTheNextOne) {
    const long count = 100000;
    const std::string id = runtime.block_on(terminals->create_terminal_session());
    runtime.block_on(terminals->write_to_terminal(id, "seq 1 " + std::to_string(count) + "; exit\n"));
    for (std::optional<vt::HoldingSink::Event> ran; !ran || ran->second.find("Terminal session closed") == std::string::npos;)
        ASSERT_TRUE(eventually([&] { return (ran = sink->release_one()).has_value(); }));

    long next = 1;
    std::size_t most_lines = 0;
    bool after_close = false, seen_close = false;
    for (const auto& [name, payload] : sink->delivered()) {
        const json::Value v = json::parse(payload);
        const std::string data = v.find("data")->as_string();
        if (seen_close) after_close = true;
        if (v.find("output_type")->as_string() == "Error") seen_close = true;
        if (v.find("output_type")->as_string() != "Stdout") continue;
        std::size_t lines = 0;
        for (std::size_t at = 0, end; (end = data.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
            std::string line = data.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // What a carriage return leaves on the screen (the shell ends
            // its bracketed paste with one before the job's first line).
            line.erase(0, line.rfind('\r') + 1);
            if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
            ASSERT_EQ(line, std::to_string(next)) << "line " << next;
            ++next;
        }
        most_lines = std::max(most_lines, lines);
    }
    EXPECT_EQ(next, count + 1);
    EXPECT_FALSE(after_close);
    EXPECT_GT(most_lines, 1u);
}

// A job's line of 2.4 MB of coloured blocks goes out in pieces; each piece
// ends between escape sequences and characters, so none is split across
// two events.
TEST_F(PacedTerminal, ALineOverTheLimitIsCutOnlyBetweenEscapeSequences) {
    sink->release();
    const std::string id = runtime.block_on(terminals->create_terminal_session());
    runtime.block_on(terminals->write_to_terminal(
        id, "python3 -c \"import sys; sys.stdout.write(('\\x1b[31m' + chr(9608) + '\\x1b[0m') * 200000)\"; echo; exit\n"));
    ASSERT_TRUE(eventually([&] {
        return sink->any_delivered([](const auto& e) { return e.second.find("Terminal session closed") != std::string::npos; });
    }, 60s));
    std::size_t pieces = 0, reds = 0, resets = 0, letters = 0;
    auto count = [](const std::string& data, std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = data.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    };
    for (const auto& [name, payload] : sink->delivered()) {
        const json::Value v = json::parse(payload);
        if (v.find("output_type")->as_string() != "Stdout") continue;
        const std::string data = v.find("data")->as_string();
        reds += count(data, "\x1b[31m");
        resets += count(data, "\x1b[0m");
        letters += count(data, "\u2588");
        if (data.size() < pty_terminal::detail::kMaxLine) continue;
        ++pieces;
        EXPECT_EQ(pty_terminal::detail::unfinished_escape(data), 0u) << data.substr(data.size() - 16);
    }
    EXPECT_GE(pieces, 1u);
    // Every escape sequence whole in one event; a piece may end between a
    // sequence and the letter it colours.
    EXPECT_EQ(reds, 200000u);
    EXPECT_EQ(resets, 200000u);
    EXPECT_EQ(letters, 200000u);
}

}  // namespace
