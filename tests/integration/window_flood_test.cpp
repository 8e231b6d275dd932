// A learner's program that prints 1 KiB lines as fast as it can, in the real
// window: the app's memory stays bounded while the page takes the output at
// its own pace, every line the page got is in order, commands are answered
// during the flood, and terminate_process ends the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/toolchains.hpp"
#include "process_gone.hpp"
#include "shell/event_flow.hpp"
#include "util/json/reader.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "window_app_process.hpp"
#include "xvfb_display.hpp"

// Named: the unity build joins this file with the other window tests.
namespace velquor::testing::window_flood {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = 120s;
constexpr auto kFloodFor = 10s;
// How much the resident memory may grow over the flood: of the app itself
// (about 320 MB at the start in the sanitizer build), and of the app with
// WebKit's processes (about 620 MB), which hold what waits for the page;
// unpaced, the latter grew by 40 MB a second. What remains is the page's
// garbage, collected in its own time.
constexpr long kAppGrowthKib = 100 * 1024;
constexpr long kTreeGrowthKib = 300 * 1024;
constexpr int kLineLength = 1024;

const std::string kFlood =
    "import os, sys\n"
    "print(os.getpid())\n"
    "i = 0\n"
    "while True:\n"
    "    sys.stdout.write('%08d ' % i + 'x' * " + std::to_string(kLineLength - 10) + " + '\\n')\n"
    "    i += 1\n";

// VmRSS of a process, in KiB; 0 once it is gone.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// The process and everything it started (WebKit's web and network
// processes, the learner's program).
long tree_resident_kib(pid_t pid) {
    long kib = resident_kib(pid);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) kib += tree_resident_kib(child);
    }
    return kib;
}

// The file is there; false once the app has ended without it.
bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit, WindowAppProcess& app) {
    return velquor::testing::eventually([&] { return fs::exists(file) || !app.running(); }, limit, 100ms) &&
           fs::exists(file);
}

// The process's descendants whose name starts with `name`.
void find_descendants(pid_t pid, std::string_view name, std::vector<pid_t>& found) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::string comm;
            std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), comm);
            if (comm.starts_with(name)) found.push_back(child);
            find_descendants(child, name, found);
        }
    }
}

const json::Value& at(const json::Value& v, std::string_view key) {
    static const json::Value missing;
    const json::Value* found = v.find(key);
    return found ? *found : missing;
}

TEST(WindowDoor, APrintLoopIsPacedToThePageAndTerminateStillEndsIt) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    install_fixture_toolchains(data, {"python"});
    json::Object plan{{"code", kFlood}, {"lineLength", kLineLength}, {"busyAfterLines", 2000}, {"busyMs", 1000},
                      {"eventMs", 2}};
    write_file(data / "selftest-flood.json", json::write(json::Value(std::move(plan))));

    // The sanitizer keeps freed memory aside (256 MB by default) to catch
    // late reads; that is not memory the app holds, so it is kept small here.
    const fs::path program = tmp / "velquor-small-quarantine";
    write_file(program, "#!/bin/sh\nASAN_OPTIONS=\"$ASAN_OPTIONS:quarantine_size_mb=16\" exec '" +
                            std::string(VELQUOR_WINDOW_TEST_APP) + "' \"$@\"\n");
    fs::permissions(program, fs::perms::owner_all);
    WindowAppProcess app(tmp.path(), x.name(), "", program);
    ASSERT_TRUE(wait_for_file(data / "selftest-flooding", kStartLimit, app)) << app.stderr_text();
    const long app_start = resident_kib(app.pid()), tree_start = tree_resident_kib(app.pid());
    long app_peak = app_start, tree_peak = tree_start;
    for (auto until = Clock::now() + kFloodFor; Clock::now() < until;) {
        app_peak = std::max(app_peak, resident_kib(app.pid()));
        tree_peak = std::max(tree_peak, tree_resident_kib(app.pid()));
        std::this_thread::sleep_for(50ms);
    }
    write_file(data / "selftest-flood-stop", "");
    ASSERT_TRUE(wait_for_file(data / "selftest-flood-seen.json", 60s, app)) << app.stderr_text();
    const json::Value seen = json::parse(read_file(data / "selftest-flood-seen.json"));
    std::cout << "flood: the app " << app_start / 1024 << " -> peak " << app_peak / 1024 << " MiB, with WebKit's "
              << tree_start / 1024 << " -> peak " << tree_peak / 1024 << " MiB; lines "
              << json::write(at(seen, "linesAtStop")) << "; terminate answered in "
              << json::write(at(seen, "terminateMs")) << " ms\n";

    EXPECT_TRUE(at(at(seen, "start"), "ok").is_null()) << json::write(seen);
    EXPECT_LT(app_peak - app_start, kAppGrowthKib);
    EXPECT_LT(tree_peak - tree_start, kTreeGrowthKib);
    // The flood did flow, every line whole and in order, and it ended with
    // terminate (which tells no exit).
    EXPECT_GT(at(seen, "linesAtStop").number_as_f64(), 2000) << json::write(seen);
    EXPECT_TRUE(at(seen, "outOfOrder").is_null()) << json::write(at(seen, "outOfOrder"));
    EXPECT_TRUE(at(at(seen, "terminate"), "ok").is_null()) << json::write(seen);
    EXPECT_FALSE(at(seen, "exitSeen").as_bool());
    const json::Value& pid = at(seen, "pid");
    ASSERT_TRUE(pid.is_number()) << json::write(seen);
    EXPECT_TRUE(process_gone(static_cast<pid_t>(pid.number_as_f64())));
    // The page's commands were answered while the flood ran.
    int answered = 0;
    for (const json::Value& c : at(seen, "commands").as_array()) {
        EXPECT_EQ(at(c, "answer").find("err"), nullptr) << json::write(c);
        ++answered;
    }
    EXPECT_GT(answered, 10) << json::write(at(seen, "commands"));
}

// The page's web process is killed while a learner's program floods a page
// slower than itself, with output on its way to the page. The window loads
// the page again; what was on its way is dropped with the page, so the
// program's output flows to the new page (a pump still waiting for the dead
// one would send nothing more), each line whole and in order, the new page's
// commands are answered and terminate ends the same program, which ran on as
// it does across a reload.
TEST(WindowDoor, APageWhoseWebProcessIsKilledDuringAFloodComesBack) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    install_fixture_toolchains(data, {"python"});
    json::Object plan{{"code", kFlood}, {"lineLength", kLineLength}, {"eventMs", 5}, {"linesBefore", 2000},
                      {"linesAfter", 2000}};
    write_file(data / "selftest-crash.json", json::write(json::Value(std::move(plan))));
    WindowAppProcess app(tmp.path(), x.name());
    ASSERT_TRUE(wait_for_file(data / "selftest-crash-flooding", kStartLimit, app)) << app.stderr_text();
    const json::Value first = json::parse(read_file(data / "selftest-crash-first.json"));
    ASSERT_TRUE(at(first, "flowing").as_bool()) << json::write(first);
    ASSERT_TRUE(at(first, "wrong").is_null()) << json::write(first);
    const json::Value& pid = at(first, "pid");
    ASSERT_TRUE(pid.is_number()) << json::write(first);
    const auto program = static_cast<pid_t>(pid.number_as_f64());

    std::vector<pid_t> web;
    find_descendants(app.pid(), "WebKitWebProces", web);
    ASSERT_FALSE(web.empty());
    for (pid_t p : web) ::kill(p, SIGKILL);

    ASSERT_TRUE(wait_for_file(data / "selftest-crash-seen.json", kStartLimit, app)) << app.stderr_text();
    const json::Value seen = json::parse(read_file(data / "selftest-crash-seen.json"));
    std::cout << "after the kill: " << json::write(seen) << "\n";
    EXPECT_TRUE(at(seen, "flowing").as_bool()) << json::write(seen);
    EXPECT_TRUE(at(seen, "wrong").is_null()) << json::write(seen);
    EXPECT_TRUE(at(at(seen, "platform"), "err").is_null()) << json::write(seen);
    EXPECT_TRUE(at(at(seen, "terminate"), "ok").is_null()) << json::write(seen);
    EXPECT_TRUE(process_gone(program));
    EXPECT_TRUE(app.running());
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A page whose process ends again soon after it was loaded again is not
// loaded a third time (a page that cannot live here would be reloaded
// without end): the window shows what happened instead, and the app goes on.
// The page's process is killed only once the page has loaded: WebKit itself
// ends the app when a web process dies before it has started.
TEST(WindowDoor, APageWhoseWebProcessEndsTwiceSoonIsNotReloadedWithoutEnd) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    write_file(data / "selftest-loads", "0");
    WindowAppProcess app(tmp.path(), x.name());
    const auto loads = [&] { return read_file(data / "selftest-loads"); };
    const auto kill_page_process = [&] {
        std::vector<pid_t> web;
        find_descendants(app.pid(), "WebKitWebProces", web);
        for (pid_t p : web) ::kill(p, SIGKILL);
        return !web.empty();
    };
    constexpr std::string_view kReloaded = "loading the page again";
    constexpr std::string_view kShown = "showing what happened";

    ASSERT_TRUE(eventually([&] { return loads() == "1"; }, kStartLimit)) << app.stderr_text();
    ASSERT_TRUE(kill_page_process());
    ASSERT_TRUE(eventually([&] { return loads() == "2"; }, kStartLimit)) << app.stderr_text();
    ASSERT_TRUE(kill_page_process());
    ASSERT_TRUE(eventually([&] { return count_of(app.stderr_text(), kShown) == 1; }, kStartLimit))
        << app.stderr_text();

    EXPECT_EQ(count_of(app.stderr_text(), kReloaded), 1u) << app.stderr_text();
    EXPECT_EQ(loads(), "2");
    EXPECT_TRUE(app.running()) << app.stderr_text();
}

// A page that takes about 80 ms over each output event, as a page that
// appends to a long scrolling text does. The answers it waits for queue
// behind the output events already on their way to it, and no more than the
// page's bound of them are: each answer, and each stop, waits behind at most
// those few, however much the program writes. The counts of events the page
// ran while it waited are the measure, never the time it took.
constexpr double kEventsAhead = shell::EventFlow::kDefaultMarks.high_events + 1;

// One answer to a call made while the page was behind.
void expect_answered_behind_the_bound(const json::Value& call) {
    EXPECT_EQ(at(call, "answer").find("err"), nullptr) << json::write(call);
    EXPECT_LE(at(call, "eventsMeanwhile").number_as_f64(), kEventsAhead) << json::write(call);
}

// The page got a flood's events each carrying about what an event to a page
// this slow over each one carries: the smallest event, no less.
void expect_few_events(const json::Value& got) {
    EXPECT_LT(at(got, "events").number_as_f64(),
              at(got, "bytes").number_as_f64() / (shell::EventFlow::kDefaultMarks.smallest_event / 4) + 10)
        << json::write(got);
}

TEST(WindowDoor, ASlowPageGetsTheFloodInFewEventsAndItsAnswersAtOnce) {
    constexpr long kProgramLines = 50000, kTerminalLines = 100000;
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    install_fixture_toolchains(data, {"python"});
    json::Object plan{{"eventMs", 80},          {"lineLength", 100}, {"programLines", kProgramLines},
                      {"terminalLines", kTerminalLines}, {"linesBeforeCalls", 2000}, {"calls", 5}};
    write_file(data / "selftest-slow.json", json::write(json::Value(std::move(plan))));
    WindowAppProcess app(tmp.path(), x.name());
    ASSERT_TRUE(wait_for_file(data / "selftest-slow-seen.json", 600s, app)) << app.stderr_text();
    const json::Value seen = json::parse(read_file(data / "selftest-slow-seen.json"));
    std::cout << "slow page: " << json::write(seen).substr(0, 4000) << "\n";

    for (const char* flood : {"program", "terminal"}) {
        SCOPED_TRACE(flood);
        const json::Value& run = at(seen, flood);
        ASSERT_TRUE(at(run, "flowing").as_bool()) << json::write(run);
        ASSERT_EQ(at(run, "calls").as_array().size(), 5u) << json::write(run);
        for (const json::Value& call : at(run, "calls").as_array()) expect_answered_behind_the_bound(call);
        // What the stopped program left waits its turns behind the answer.
        expect_answered_behind_the_bound(at(run, "stop"));
        const json::Value& got = at(run, "seen");
        EXPECT_TRUE(at(got, "wrong").is_null()) << json::write(got);
        EXPECT_GT(at(got, "lines").number_as_f64(), 2000) << json::write(got);
        const json::Value& pid = at(got, "pid");
        ASSERT_TRUE(pid.is_number()) << json::write(got);
        EXPECT_TRUE(process_gone(static_cast<pid_t>(pid.number_as_f64())));
    }
    EXPECT_TRUE(at(at(seen, "programStart"), "ok").is_null()) << json::write(seen);
    EXPECT_FALSE(at(at(at(seen, "program"), "seen"), "ended").as_bool());
    // The floods that end by themselves: every line once, whole and in
    // order, the end after the last; in events that each carry a great many
    // lines.
    const struct {
        const char* name;
        long lines;
    } ending[] = {{"ending", kProgramLines}, {"terminalEnding", kTerminalLines}};
    for (const auto& e : ending) {
        SCOPED_TRACE(e.name);
        const json::Value& got = at(seen, e.name);
        EXPECT_TRUE(at(got, "wrong").is_null()) << json::write(got);
        EXPECT_EQ(at(got, "lines").number_as_f64(), e.lines) << json::write(got);
        EXPECT_TRUE(at(got, "ended").as_bool()) << json::write(got);
        EXPECT_FALSE(at(got, "afterEnd").as_bool()) << json::write(got);
        expect_few_events(got);
    }
}

// Five programs and a terminal flood that slow page at once. They share the
// page's one bound: a command, and each stop, waits behind at most that
// bound of events, not one per flood; and they take the room in turn, so
// every flood moves, each line whole and in order.
TEST(WindowDoor, FiveFloodsAndATerminalBehindASlowPageShareOneBound) {
    constexpr int kFloods = 5;
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    install_fixture_toolchains(data, {"python"});
    json::Object plan{{"eventMs", 80}, {"lineLength", 100}, {"floods", kFloods}, {"linesBeforeCalls", 300},
                      {"calls", 5}};
    write_file(data / "selftest-slow.json", json::write(json::Value(std::move(plan))));
    WindowAppProcess app(tmp.path(), x.name());
    ASSERT_TRUE(wait_for_file(data / "selftest-slow-seen.json", 600s, app)) << app.stderr_text();
    const json::Value seen = json::parse(read_file(data / "selftest-slow-seen.json"));
    std::cout << "five floods: " << json::write(seen).substr(0, 4000) << "\n";

    for (const json::Value& start : at(seen, "starts").as_array())
        EXPECT_TRUE(at(start, "ok").is_null()) << json::write(start);
    ASSERT_TRUE(at(seen, "flowing").as_bool()) << json::write(seen);
    ASSERT_EQ(at(seen, "calls").as_array().size(), 5u) << json::write(seen);
    for (const json::Value& call : at(seen, "calls").as_array()) expect_answered_behind_the_bound(call);
    ASSERT_EQ(at(seen, "stops").as_array().size(), kFloods + 1u) << json::write(seen);
    for (const json::Value& stop : at(seen, "stops").as_array()) expect_answered_behind_the_bound(stop);
    std::vector<const json::Value*> floods;
    for (const json::Value& got : at(seen, "many").as_array()) floods.push_back(&got);
    floods.push_back(&at(seen, "manyTerminal"));
    ASSERT_EQ(floods.size(), kFloods + 1u);
    for (const json::Value* got : floods) {
        EXPECT_TRUE(at(*got, "wrong").is_null()) << json::write(*got);
        EXPECT_FALSE(at(*got, "ended").as_bool()) << json::write(*got);
        const json::Value& pid = at(*got, "pid");
        ASSERT_TRUE(pid.is_number()) << json::write(*got);
        EXPECT_TRUE(process_gone(static_cast<pid_t>(pid.number_as_f64())));
    }
}

// A page that takes 150 ms over every output event whatever it carries,
// as a page laying out a long text again does, beside a flood of a program
// and one of a terminal. Its events grow to the largest (fewer of them cost
// it less), and after an event it took that long over only one is on its
// way at a time: each answer, and each stop, waits behind about one event
// (the one on its way, and one sent as the answer was made), never the
// page's three.
constexpr double kEventsAheadOfASlowPage = 2;

TEST(WindowDoor, APageSlowOverEveryEventGetsLargeEventsOneAtATimeAndAnswersBehindOne) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    install_fixture_toolchains(data, {"python"});
    json::Object plan{{"eventMs", 150}, {"lineLength", 100}, {"floods", 1}, {"linesBeforeCalls", 3000},
                      {"calls", 5}};
    write_file(data / "selftest-slow.json", json::write(json::Value(std::move(plan))));
    WindowAppProcess app(tmp.path(), x.name());
    ASSERT_TRUE(wait_for_file(data / "selftest-slow-seen.json", 600s, app)) << app.stderr_text();
    const json::Value seen = json::parse(read_file(data / "selftest-slow-seen.json"));
    std::cout << "page slow over every event: " << json::write(seen).substr(0, 4000) << "\n";

    ASSERT_TRUE(at(seen, "flowing").as_bool()) << json::write(seen);
    for (const json::Value& start : at(seen, "starts").as_array())
        EXPECT_TRUE(at(start, "ok").is_null()) << json::write(start);
    ASSERT_EQ(at(seen, "calls").as_array().size(), 5u) << json::write(seen);
    ASSERT_EQ(at(seen, "stops").as_array().size(), 2u) << json::write(seen);
    for (const char* kind : {"calls", "stops"}) {
        for (const json::Value& call : at(seen, kind).as_array()) {
            EXPECT_EQ(at(call, "answer").find("err"), nullptr) << json::write(call);
            EXPECT_LE(at(call, "eventsMeanwhile").number_as_f64(), kEventsAheadOfASlowPage) << json::write(call);
        }
    }
    const json::Value& program = at(seen, "many").as_array().at(0);
    for (const json::Value* got : {&program, &at(seen, "manyTerminal")}) {
        EXPECT_TRUE(at(*got, "wrong").is_null()) << json::write(*got);
        const json::Value& pid = at(*got, "pid");
        ASSERT_TRUE(pid.is_number()) << json::write(*got);
        EXPECT_TRUE(process_gone(static_cast<pid_t>(pid.number_as_f64())));
    }
    // The program's flood came in events far larger than the smallest, the
    // most a page slow over each event got before.
    EXPECT_GT(at(program, "largest").number_as_f64(), 4.0 * shell::EventFlow::kDefaultMarks.smallest_event)
        << json::write(program);
}

}  // namespace
}  // namespace velquor::testing::window_flood
