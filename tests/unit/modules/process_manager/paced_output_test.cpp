// An interactive program that writes faster than the page takes its output:
// the pumps stop reading at the flow's bounds, so the program waits on its
// write, and what waited goes out as one event; nothing is lost or
// reordered, the exit is told after the last line, and terminate ends a
// program whose output waits.
#include "modules/process_manager/process_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/holding_sink.hpp"
#include "fixtures/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "util/json/reader.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace vt = velquor::testing;
using vt::eventually;
namespace fs = std::filesystem;

// A line of 1 KiB, numbered: "00000042 xxxx…\n".
constexpr std::size_t kLine = 1024;
// One read past the bound, as JSON, is the most a pump may add.
constexpr std::size_t kSlack = 32 * 1024;
// All the page's producers share one bound of events; one more may be sent
// unasked (the end of a stream).
constexpr std::size_t kMostHeld = shell::EventFlow::kDefaultMarks.high_events + 1;

std::string flood(const std::string& lines) {
    return "import sys\n"
           "for i in range(" + lines + "):\n"
           "    sys.stdout.write('%08d ' % i + 'x' * " + std::to_string(kLine - 10) + " + '\\n')\n";
}

struct Seen {
    std::string stdout_text;
    std::string exit;           // the exit event's data, "" before it
    bool output_after_exit = false;
    std::size_t largest_output = 0;  // bytes of the largest output event
};

Seen seen(const vt::HoldingSink& sink, const std::string& session) {
    Seen s;
    for (const auto& [name, payload] : sink.delivered()) {
        if (name != "process-output") continue;
        const json::Value v = json::parse(payload);
        if (v.find("session_id")->as_string() != session) continue;
        const std::string type = v.find("output_type")->as_string();
        if (type == "exit") s.exit = v.find("data")->as_string();
        else if (!s.exit.empty()) s.output_after_exit = true;
        if (type == "stdout") s.stdout_text += v.find("data")->as_string();
        if (type != "exit") s.largest_output = std::max(s.largest_output, v.find("data")->as_string().size());
    }
    return s;
}

// Cheap enough to poll: the payload's keys come in a fixed order, the type
// near its start.
bool is_exit(const vt::HoldingSink::Event& e) {
    return std::string_view(e.second).substr(0, 80).find("\"output_type\":\"exit\"") != std::string_view::npos;
}
bool told_exit(const vt::HoldingSink& sink) { return sink.any_delivered(is_exit); }

// The first line out of place, or -1 when lines 0 … count-1 came whole and in order.
long first_wrong_line(const std::string& text, long count) {
    long i = 0;
    for (std::size_t at = 0; at < text.size(); at += kLine, ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%08ld ", i);
        if (text.compare(at, 9, number) != 0 || text.size() < at + kLine || text[at + kLine - 1] != '\n') return i;
    }
    return i == count ? -1 : i;
}

class PacedOutput : public ::testing::Test {
protected:
    ~PacedOutput() override {
        manager->kill_all();
        runtime.shutdown();
    }
    void start(const std::string& session, const std::string& code) {
        runtime.block_on(manager->spawn_process(session, "/usr/bin/python3", {"-u", "-c", code}));
    }
    bool held_at_the_bound() {
        return eventually([&] {
            return sink->held_events() >= shell::EventFlow::kDefaultMarks.high_events ||
                   sink->held_bytes() >= shell::EventFlow::kDefaultMarks.high_bytes;
        });
    }

    vt::TempDir dir;
    runtime::Runtime runtime;
    std::shared_ptr<vt::HoldingSink> sink = std::make_shared<vt::HoldingSink>();
    shell::AppHandle app{shell::AppHandle::Parts{
        &runtime, sink, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(dir.path())), {}}};
    std::shared_ptr<process_manager::ProcessManager> manager = std::make_shared<process_manager::ProcessManager>(app);
};

TEST_F(PacedOutput, AFloodWaitsForThePageAndReachesItWholeAndInOrder) {
    const long lines = 20000;  // 20 MiB, far more than the bound and the pipe
    start("f", flood(std::to_string(lines)));
    ASSERT_TRUE(held_at_the_bound());
    // The page takes nothing for a while: the pumps read no further.
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(sink->held_bytes(), shell::EventFlow::kDefaultMarks.high_bytes + kSlack);
    EXPECT_LE(sink->held_events(), kMostHeld);
    EXPECT_EQ(seen(*sink, "f").exit, "");

    sink->release();
    ASSERT_TRUE(eventually([&] { return told_exit(*sink); }));
    const Seen s = seen(*sink, "f");
    EXPECT_EQ(s.exit, "Process exited with code: 0\n");
    EXPECT_FALSE(s.output_after_exit);
    EXPECT_EQ(first_wrong_line(s.stdout_text, lines), -1) << s.stdout_text.size() << " bytes";
}

// A page that runs one event at a time, much slower than the program
// writes: what waited behind an event comes in the next one, so the page
// gets a few large events, every line once and in order, the exit last.
TEST_F(PacedOutput, APageRunningOneEventAtATimeGetsWhatWaitedInTheNextOne) {
    const long lines = 20000;
    start("m", flood(std::to_string(lines)));
    std::size_t most_held = 0;
    for (std::optional<vt::HoldingSink::Event> ran; !ran || !is_exit(*ran);) {
        most_held = std::max(most_held, sink->held_events());
        ASSERT_TRUE(eventually([&] { return (ran = sink->release_one()).has_value(); }));
    }
    EXPECT_LE(most_held, kMostHeld);
    const Seen s = seen(*sink, "m");
    EXPECT_EQ(s.exit, "Process exited with code: 0\n");
    EXPECT_FALSE(s.output_after_exit);
    EXPECT_EQ(first_wrong_line(s.stdout_text, lines), -1) << s.stdout_text.size() << " bytes";
    // What waited filled the room a producer has when the page goes on.
    constexpr auto kMarks = shell::EventFlow::kDefaultMarks;
    EXPECT_GE(s.largest_output, kMarks.high_bytes - kMarks.low_bytes - kLine);
    EXPECT_LE(s.largest_output, shell::EventFlow::kLargestEvent);
}

// A program writes a flood to its standard output, then a line to its
// error output: the line reaches the page after every byte of that output,
// both when the page is held until the program is done (the page has taken
// its bound of the output when the line is written, the rest waits in the
// pipe, made large enough for it all) and when it runs one event at a time
// while the program writes.
TEST_F(PacedOutput, AnErrorLineDoesNotGoAheadOfOutputWrittenBeforeIt) {
    struct Case {
        const char* name;
        bool hold_until_done;
        long lines;
    } cases[] = {
        {"the page held until the program is done", true, 400},
        {"the page running one event at a time", false, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.hold_until_done ? "held" : "one";
        const fs::path done = dir.path() / (id + "-done");
        start(id, "import fcntl\nfcntl.fcntl(1, fcntl.F_SETPIPE_SZ, 1 << 20)\n" + flood(std::to_string(c.lines)) +
                      "sys.stderr.write('the end\\n')\n"
                      "open(" + json::write(json::Value(done.string())) + ", 'w').close()\n");
        if (c.hold_until_done) {
            ASSERT_TRUE(eventually([&] { return fs::exists(done); })) << sink->held_bytes();
        }
        for (std::optional<vt::HoldingSink::Event> ran; !ran || !is_exit(*ran);)
            ASSERT_TRUE(eventually([&] { return (ran = sink->release_one()).has_value(); }));
        std::size_t after = 0, errors = 0;
        for (const auto& [name, payload] : sink->delivered()) {
            const json::Value v = json::parse(payload);
            if (v.find("session_id")->as_string() != id) continue;
            const std::string type = v.find("output_type")->as_string();
            if (type == "stderr") {
                EXPECT_EQ(v.find("data")->as_string(), "the end\n");
                ++errors;
            } else if (type == "stdout" && errors > 0) {
                after += v.find("data")->as_string().size();
            }
        }
        EXPECT_EQ(errors, 1u);
        EXPECT_EQ(first_wrong_line(seen(*sink, id).stdout_text, c.lines), -1);
        EXPECT_EQ(after, 0u);
    }
}

// The program ends while its last output waits for the page, past the
// grace given to a pipe that something else keeps open: the exit still
// comes after that output.
TEST_F(PacedOutput, TheExitWaitsForOutputTheSlowPageHasNotTaken) {
    const fs::path ended = dir.path() / "ended";
    // More than the events the page holds can carry, less than they and a
    // pipe's worth.
    const long lines = 60;
    start("e", flood(std::to_string(lines)) + "open(" + json::write(json::Value(ended.string())) + ", 'w').close()\n");
    ASSERT_TRUE(eventually([&] { return fs::exists(ended); })) << sink->held_bytes();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(seen(*sink, "e").exit, "");

    sink->release();
    ASSERT_TRUE(eventually([&] { return told_exit(*sink); }));
    const Seen s = seen(*sink, "e");
    EXPECT_FALSE(s.output_after_exit);
    EXPECT_EQ(first_wrong_line(s.stdout_text, lines), -1) << s.stdout_text.size() << " bytes";
}

// What the terminated program left in its pipes does not go ahead of the
// answer: it waits its turns for the page like any output, and reaches it
// whole and in order once the page takes it; the pumps then end, and no
// exit is told.
TEST_F(PacedOutput, TerminateEndsAProgramWhoseOutputWaitsAndItsPumps) {
    log::LogCapture capture;
    start("t", flood("10**9"));
    ASSERT_TRUE(held_at_the_bound());
    runtime.block_on(manager->terminate_process("t"));
    EXPECT_TRUE(manager->session_ids().empty());
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(sink->held_events(), kMostHeld);
    EXPECT_FALSE(capture.contains("[ProcessManager] stdout monitor ended for session: t"));

    for (int i = 0; i < 100000 && !capture.contains("[ProcessManager] stdout monitor ended for session: t"); ++i) {
        EXPECT_LE(sink->held_events(), kMostHeld);
        sink->release_one();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(eventually([&] { return capture.contains("[ProcessManager] stdout monitor ended for session: t"); }));
    // The pump's last events may still wait for the page.
    sink->release();
    const Seen s = seen(*sink, "t");
    EXPECT_EQ(s.exit, "");
    EXPECT_EQ(first_wrong_line(s.stdout_text, static_cast<long>(s.stdout_text.size() / kLine)), -1);
}

// Programs that wrote a line and wait for something (their input) hold no
// room of the page meanwhile: a flood beside them still moves. What they
// write once the page is at its bound waits its turn.
TEST_F(PacedOutput, QuietProgramsLeaveThePageToAFlood) {
    for (const std::string id : {"q1", "q2", "q3"})
        start(id, "import sys\nprint('ready')\nsys.stdin.readline()\nprint('again')\nsys.stdin.readline()\n");
    ASSERT_TRUE(eventually([&] {
        for (const std::string id : {"q1", "q2", "q3"})
            if (seen(*sink, id).stdout_text.empty() && !sink->release_one()) return false;
        return true;
    }));
    start("f", flood("10**9"));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(eventually([&] { return sink->release_one().has_value(); })) << i;
    EXPECT_GT(seen(*sink, "f").stdout_text.size(), 10 * kLine);

    ASSERT_TRUE(held_at_the_bound());
    std::this_thread::sleep_for(100ms);
    const std::size_t held = sink->held_events();
    for (const std::string id : {"q1", "q2", "q3"}) runtime.block_on(manager->write_to_process(id, "go\n"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink->held_events(), held);
    sink->release();
    for (const std::string id : {"q1", "q2", "q3"})
        EXPECT_TRUE(eventually([&] { return seen(*sink, id).stdout_text == "ready\nagain\n"; })) << id;
}

// Five programs flood one page: together they have no more events on their
// way to it than one program may, so what a command's answer waits behind
// stays that one bound; and they take the room in turn, so each one's
// output moves.
TEST_F(PacedOutput, FloodsShareOneBoundOfThePageAndTakeItInTurn) {
    const std::string sessions[] = {"a", "b", "c", "d", "e"};
    for (const std::string& id : sessions) start(id, flood("10**9"));
    ASSERT_TRUE(held_at_the_bound());
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(sink->held_events(), kMostHeld);
    std::size_t most_held = 0;
    for (int i = 0; i < 400; ++i) {
        most_held = std::max(most_held, sink->held_events());
        ASSERT_TRUE(eventually([&] { return sink->release_one().has_value(); }));
    }
    EXPECT_LE(most_held, kMostHeld);
    for (const std::string& id : sessions) {
        SCOPED_TRACE(id);
        const Seen s = seen(*sink, id);
        EXPECT_GT(s.stdout_text.size(), kLine);
        EXPECT_EQ(first_wrong_line(s.stdout_text.substr(0, s.stdout_text.size() / kLine * kLine),
                                   static_cast<long>(s.stdout_text.size() / kLine)), -1);
    }
}

}  // namespace
