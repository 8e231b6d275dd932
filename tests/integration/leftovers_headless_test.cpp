// Nothing of a learner's program outlives its run or the app, whatever the
// program does with sessions and groups and however the app ends; and what
// a killed app left behind (recorded programs, store temporary files) is
// cleared by the next start. Every process of a test's programs carries a
// marker in its environment (given to the app, inherited from it), and
// /proc is searched for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/eventually.hpp"
#include "fixtures/marked_processes.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/toolchains.hpp"
#include "headless_process.hpp"
#include "platform/proc_identity.hpp"
#include "platform/process.hpp"
#include "util/json/writer.hpp"
#include "util/unique_fd.hpp"
#include "util/writer_lock.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;
using velquor::testing::HeadlessProgram;
namespace vt = velquor::testing;
namespace fs = std::filesystem;

// A C program whose child sleeps for ever after the parent is done.
constexpr const char* kForkAndLeave =
    "#include <stdio.h>\n#include <unistd.h>\n"
    "int main(void) { if (fork() == 0) { for (;;) sleep(100); } puts(\"parent done\"); return 0; }";

// fork, setsid, fork, outputs closed, sleep for ever; the program itself
// answers at once.
constexpr const char* kSetsidGrandchild =
    "#include <stdio.h>\n#include <unistd.h>\n"
    "int main(void) {\n"
    "  if (fork() == 0) { setsid(); if (fork() == 0) { close(0); close(1); close(2); for (;;) sleep(100); } _exit(0); }\n"
    "  puts(\"started\"); return 0; }";

// Twenty sleeping children, then the program waits too.
constexpr const char* kTwentyChildren =
    "#include <stdio.h>\n#include <unistd.h>\n"
    "int main(void) { for (int i = 0; i < 20; ++i) if (fork() == 0) { for (;;) sleep(100); }\n"
    "  puts(\"twenty\"); fflush(stdout); for (;;) sleep(100); }";

// The marked processes' command lines and states, for a failure's message.
std::string described(const std::string& marker) {
    std::string out;
    for (pid_t pid : vt::processes_marked(marker)) {
        std::string cmdline = vt::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        out += "\n  " + std::to_string(pid) + ": " + cmdline + " | " + vt::read_file("/proc/" + std::to_string(pid) + "/stat");
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            out += " fd " + fd.path().filename().string() + "->" + fs::read_symlink(fd.path(), ec).string();
        out += " wchan " + vt::read_file("/proc/" + std::to_string(pid) + "/wchan");
    }
    return out;
}

class Leftovers : public ::testing::Test {
protected:
    void SetUp() override { vt::install_fixture_toolchains(dir.path() / "data", {"gcc"}); }
    void TearDown() override { vt::kill_marked(marker); }

    std::unique_ptr<HeadlessProcess> start_app() {
        return std::make_unique<HeadlessProcess>(dir.path(), HeadlessProgram{VELQUOR_BIN, {{"VQ_TEST_MARK", marker}}});
    }
    static json::Value call(HeadlessProcess& p, const std::string& cmd, json::Object args) {
        return p.call(cmd, std::move(args), 120s);
    }
    // The marked processes other than the app itself.
    std::vector<pid_t> programs_of(const HeadlessProcess& p) {
        std::vector<pid_t> all = vt::processes_marked(marker);
        std::erase(all, p.pid());
        return all;
    }
    bool none_left(const HeadlessProcess& p) {
        return vt::eventually([&] { return programs_of(p).empty(); }, 10s, 20ms);
    }
    static std::string output_of(const std::vector<json::Value>& events, const std::string& session,
                                 const std::string& type) {
        std::string out;
        for (const json::Value& e : events) {
            if (e.find("event")->as_string() != "process-output") continue;
            const json::Value& pl = *e.find("payload");
            if (pl.find("session_id")->as_string() == session && pl.find("output_type")->as_string() == type)
                out += pl.find("data")->as_string();
        }
        return out;
    }

    vt::TempDir dir;
    std::string marker = vt::new_process_marker();
};

TEST_F(Leftovers, AnInteractiveProgramsChildEndsWithIt) {
    auto app = start_app();
    const json::Value started =
        call(*app, "run_code_interactive", {{"language", "c"}, {"code", kForkAndLeave}, {"sessionId", "s"}});
    ASSERT_EQ(json::write(*started.find("ok")), "null") << json::write(started);
    ASSERT_TRUE(app->wait_for_events([&](const auto& ev) { return !output_of(ev, "s", "exit").empty(); }));
    const auto events = app->events();
    EXPECT_EQ(output_of(events, "s", "stdout"), "parent done\n");
    EXPECT_EQ(output_of(events, "s", "exit"), "Process exited with code: 0\n");
    EXPECT_TRUE(none_left(*app)) << "the forked child outlived the run: " << described(marker);
    const json::Value terminated = call(*app, "terminate_process", {{"sessionId", "s"}});
    EXPECT_EQ(json::write(terminated), "{\"id\":" + json::write(*terminated.find("id")) + ",\"error\":\"Process session not found: s\"}");
}

TEST_F(Leftovers, ABatchRunsSetsidGrandchildEndsWithTheRun) {
    auto app = start_app();
    const json::Value ran = call(*app, "run_code", {{"language", "c"}, {"code", kSetsidGrandchild}});
    ASSERT_NE(ran.find("ok"), nullptr) << json::write(ran);
    const json::Value& result = *ran.find("ok");
    EXPECT_TRUE(result.find("success")->as_bool());
    EXPECT_EQ(result.find("output")->as_string(), "started\n");
    EXPECT_TRUE(result.find("error")->is_null());
    EXPECT_TRUE(none_left(*app)) << "the grandchild outlived the run: " << described(marker);
}

TEST_F(Leftovers, TerminateEndsTheWholeTree) {
    auto app = start_app();
    call(*app, "run_code_interactive", {{"language", "c"}, {"code", kTwentyChildren}, {"sessionId", "t"}});
    ASSERT_TRUE(app->wait_for_events([&](const auto& ev) { return output_of(ev, "t", "stdout") == "twenty\n"; }));
    EXPECT_GE(programs_of(*app).size(), 21u);
    const json::Value terminated = call(*app, "terminate_process", {{"sessionId", "t"}});
    EXPECT_TRUE(terminated.find("ok") && terminated.find("ok")->is_null()) << json::write(terminated);
    EXPECT_TRUE(none_left(*app));
}

TEST_F(Leftovers, AKilledAppTakesItsProgramsAlong) {
    auto app = start_app();
    call(*app, "run_code_interactive", {{"language", "c"}, {"code", kTwentyChildren}, {"sessionId", "k"}});
    // A batch run of the same program, still running when the app dies.
    app->send(json::write(json::Value(json::Object{
        {"id", 900}, {"cmd", "run_code"}, {"args", json::Value(json::Object{{"language", "c"}, {"code", kTwentyChildren}})}})));
    ASSERT_TRUE(app->wait_for_events([&](const auto& ev) { return output_of(ev, "k", "stdout") == "twenty\n"; }));
    (void)vt::eventually([&] { return programs_of(*app).size() >= 44; }, 60s, 20ms);
    ASSERT_GE(programs_of(*app).size(), 44u) << "both runs with their keepers and children";
    app->kill_now();
    EXPECT_TRUE(vt::no_process_marked(marker)) << "programs outlived a SIGKILL of the app: " << described(marker);
    // And the next start has nothing to end.
    auto again = start_app();
    EXPECT_EQ(json::write(call(*again, "get_theme", {})).find("error"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(again->data_dir() / "kept-programs"));
}

// A second instance on the same data folder finds the first one's records
// with their keepers alive: they are another instance's, not leftovers.
TEST_F(Leftovers, ASecondInstanceOnTheSameFolderLeavesTheFirstOnesProgramsRunning) {
    auto first = start_app();
    call(*first, "run_code_interactive", {{"language", "c"}, {"code", kTwentyChildren}, {"sessionId", "k"}});
    ASSERT_TRUE(first->wait_for_events([&](const auto& ev) { return output_of(ev, "k", "stdout") == "twenty\n"; }));
    (void)vt::eventually([&] { return !fs::is_empty(first->data_dir() / "kept-programs"); }, 20s, 20ms);
    ASSERT_FALSE(fs::is_empty(first->data_dir() / "kept-programs")) << "no record of the running program";
    const std::size_t running = programs_of(*first).size();
    ASSERT_GE(running, 21u);

    auto second = start_app();
    EXPECT_EQ(json::write(call(*second, "get_theme", {})).find("error"), std::string::npos);
    std::vector<pid_t> left = programs_of(*first);
    std::erase(left, second->pid());
    EXPECT_EQ(left.size(), running) << "the second start ended the first one's programs: " << described(marker);
    const json::Value answered = call(*first, "send_process_input", {{"sessionId", "k"}, {"input", "x"}});
    EXPECT_NE(answered.find("ok"), nullptr) << json::write(answered);
    EXPECT_EQ(output_of(first->events(), "k", "exit"), "");
}

// What a keeper that was itself killed leaves: the record of its program.
TEST_F(Leftovers, TheNextStartEndsARecordedSurvivorAndRemovesStoreTempFiles) {
    const fs::path data = dir.path() / "data";
    fs::create_directories(data / "kept-programs");
    platform::Child survivor = platform::spawn({.program = "/bin/sh",
                                                .args = {"-c", "sleep 1000 & sleep 1000"},
                                                .env = {{"VQ_TEST_MARK", marker}}});
    const auto id = platform::process_identity(survivor.pid());
    ASSERT_TRUE(id);
    std::ofstream(data / "kept-programs" / "4194300")
        << "1 " << survivor.pid() << " " << id->started << " " << id->exe_path << "\n";

    // Temporary files of a store write killed before its rename, older than
    // the next start; names that are not such files stay.
    const std::string stale = "store.0123456789abcdef0123456789abcdef.tmp";
    for (const std::string& name : {stale, std::string("store.json.corrupt-1"), std::string("store.notes.tmp")})
        vt::write_file(data / name, "{}");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::directory_iterator(data))
        if (e.is_regular_file()) fs::last_write_time(e.path(), old);

    auto app = start_app();
    EXPECT_EQ(json::write(call(*app, "get_theme", {})).find("error"), std::string::npos);
    EXPECT_EQ(survivor.wait_blocking().code(), -SIGKILL);
    EXPECT_TRUE(none_left(*app)) << "the survivor's group outlived the next start";
    EXPECT_FALSE(fs::exists(data / stale));
    EXPECT_TRUE(fs::exists(data / "store.json.corrupt-1"));
    EXPECT_TRUE(fs::exists(data / "store.notes.tmp"));
}

// A store write killed just before the next start: its temporary file is
// 0.2 s older than the start, and still goes with it.
TEST_F(Leftovers, AStoreTempFileOfAWriteKilledJustBeforeTheStartGoes) {
    const fs::path data = dir.path() / "data";
    const fs::path stale = data / "store.0123456789abcdef0123456789abcdef.tmp";
    vt::write_file(stale, "{}");
    fs::last_write_time(stale, fs::file_time_type::clock::now() - 200ms);
    auto app = start_app();
    EXPECT_EQ(json::write(call(*app, "get_theme", {})).find("error"), std::string::npos);
    EXPECT_FALSE(fs::exists(stale));
}

// The temporary objects of a compiler killed with the app: in the run's own
// folder, which the next start removes, never in the app's TMPDIR (a shared
// /tmp, where they would stay).
TEST_F(Leftovers, ACompilerKilledWithTheAppLeavesNothingInTheAppsTmpdir) {
    const fs::path compiler = dir.path() / "data" / "bundled-compilers" / "gcc" / "bin" / "clang";
    vt::write_file(compiler,
                   "#!/bin/sh\nmktemp \"${TMPDIR:-/tmp}/ccXXXXXX.o\" >/dev/null || exit 1\nexec sleep 1000\n");
    fs::permissions(compiler, fs::perms::owner_all);
    const auto objects_under = [](const fs::path& folder) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (const std::string name = it->path().filename().string(); name.starts_with("cc") && name.ends_with(".o"))
                found.push_back(it->path());
        return found;
    };
    const fs::path app_tmpdir = dir.path() / "tmp";  // the door's TMPDIR
    const std::vector<std::pair<std::string, json::Object>> runs = {
        {"run_code", {{"language", "c"}, {"code", "int main(void) { return 0; }"}}},
        {"run_code_interactive", {{"language", "c"}, {"code", "int main(void) { return 0; }"}, {"sessionId", "s"}}},
        {"offline_code_run", {{"language", "c"}, {"source", "int main(void) { return 0; }"}}},
    };
    for (const auto& [command, args] : runs) {
        SCOPED_TRACE(command);
        auto app = start_app();
        app->send(json::write(json::Value(json::Object{{"id", 900}, {"cmd", command}, {"args", json::Value(args)}})));
        ASSERT_TRUE(vt::eventually([&] { return !objects_under(dir.path()).empty(); }, 60s, 20ms))
            << "the compiler never started";
        app->kill_now();
        EXPECT_TRUE(objects_under(app_tmpdir).empty()) << objects_under(app_tmpdir).front();
        auto next = start_app();
        EXPECT_EQ(json::write(call(*next, "get_theme", {})).find("error"), std::string::npos);
        EXPECT_TRUE(objects_under(dir.path()).empty()) << objects_under(dir.path()).front();
        for (const fs::path& left : objects_under(dir.path())) fs::remove(left);  // the next case starts clean
    }
}

// A page reads a process's start from /proc and plants a record for it: in
// the records folder the file commands refuse it, and records in the folder
// an earlier version used are removed unread.
TEST_F(Leftovers, RecordsAPageWritesAreRefusedOrNeverRead) {
    platform::Child bystander = platform::spawn({.program = "/bin/sh",
                                                 .args = {"-c", "sleep 1000 & sleep 1000"},
                                                 .env = {{"VQ_TEST_MARK", marker}},
                                                 .kill_on_drop = true});
    const auto id = platform::process_identity(bystander.pid());
    ASSERT_TRUE(id);
    const std::string record = "1 " + std::to_string(bystander.pid()) + " " + std::to_string(id->started) + " " +
                               id->exe_path + "\n";
    {
        auto app = start_app();
        const fs::path data = app->data_dir();
        const std::string refusal = "This file belongs to the app and can't be changed from here.";
        for (const fs::path& path : {data / "kept-programs" / "4194300", data / "kept-programs"}) {
            const json::Value wrote = call(*app, "write_text_file", {{"path", path.string()}, {"contents", record}});
            ASSERT_NE(wrote.find("error"), nullptr) << json::write(wrote);
            EXPECT_EQ(wrote.find("error")->as_string(), refusal) << path;
            const json::Value listed = call(*app, "list_directory", {{"path", path.string()}});
            ASSERT_NE(listed.find("error"), nullptr) << json::write(listed);
            EXPECT_EQ(listed.find("error")->as_string(), refusal) << path;
        }
        EXPECT_FALSE(fs::exists(data / "kept-programs" / "4194300"));
        // The former place, as earlier versions wrote it (without an image).
        call(*app, "create_directory", {{"path", (data / "running-programs").string()}});
        const json::Value planted = call(*app, "write_text_file",
                                         {{"path", (data / "running-programs" / "4194300").string()},
                                          {"contents", "1 " + std::to_string(bystander.pid()) + " " +
                                                           std::to_string(id->started) + "\n"}});
        ASSERT_NE(planted.find("ok"), nullptr) << json::write(planted);
    }
    auto again = start_app();
    EXPECT_EQ(json::write(call(*again, "get_theme", {})).find("error"), std::string::npos);
    EXPECT_FALSE(fs::exists(again->data_dir() / "running-programs"));
    EXPECT_FALSE(bystander.try_wait()) << "a planted record ended a process";
    EXPECT_GE(vt::processes_marked(marker).size(), 3u) << "a planted record ended the bystander's group";
}

// A killed run leaves its temp folder (sources, programs) and, killed while
// a cache entry was being written, that entry's temporary file. The next
// start removes both, and leaves a live run's temp folder alone.
TEST_F(Leftovers, TheNextStartRemovesAKilledRunsTempFolderAndCacheTempFiles) {
    const fs::path cache = dir.path() / "data" / "cache";
    fs::create_directories(cache);
    const std::string stale = "c1.0123456789abcdef0123456789abcdef.tmp";
    for (const std::string& name : {stale, std::string("c1.json"), std::string("c2.notes.tmp")})
        vt::write_file(cache / name, "{}");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::directory_iterator(cache)) fs::last_write_time(e.path(), old);

    auto live = start_app();
    const fs::path live_temp = live->temp_dir();
    auto killed = start_app();
    const json::Value started = call(*killed, "run_code_interactive",
                                     {{"language", "c"},
                                      {"code", "#include <stdio.h>\n#include <unistd.h>\n"
                                               "int main(void) { puts(\"up\"); fflush(stdout); for (;;) sleep(100); }"},
                                      {"sessionId", "s"}});
    ASSERT_EQ(json::write(*started.find("ok")), "null") << json::write(started);
    const fs::path killed_temp = killed->temp_dir();
    ASSERT_FALSE(fs::is_empty(killed_temp / "lumetra-compiler"));
    killed->kill_now();
    ASSERT_TRUE(none_left(*live)) << "the killed run's program outlived it";
    ASSERT_TRUE(fs::exists(killed_temp));

    auto next = start_app();
    EXPECT_EQ(json::write(*call(*next, "get_all_cache_keys", {}).find("ok")), R"(["c1"])");
    EXPECT_FALSE(fs::exists(killed_temp));
    EXPECT_TRUE(fs::is_directory(live_temp));
    EXPECT_NE(next->temp_dir(), live_temp);
    EXPECT_FALSE(fs::exists(cache / stale));
    EXPECT_TRUE(fs::exists(cache / "c1.json"));
    EXPECT_TRUE(fs::exists(cache / "c2.notes.tmp"));
}

}  // namespace

namespace {

const std::string kHeldHex = "0123456789abcdef0123456789abcdef";
const std::string kDeadHex = "fedcba9876543210fedcba9876543210";

}  // namespace

// Another instance on the same folder is still writing (it holds its
// temporary files' and its staging folder's locks, as a write does): a start
// leaves those and clears the same names nobody holds, in every clean-up at
// start, the store's, the caches', the vault's (the attempts' among it) and
// the labs'. All of them older than the start.
TEST_F(Leftovers, WhatAnotherInstanceIsStillWritingStaysAtAStart) {
    const fs::path data = dir.path() / "data";
    const fs::path vault = data / "placement_offline" / "vault" / "7";
    const std::vector<std::pair<fs::path, std::string>> folders = {
        {data, "store"}, {data / "cache", "k"}, {vault / "notes", "item"}, {vault / "local_attempts", "attempt"}};
    std::vector<UniqueFd> writers;
    std::vector<fs::path> held, dead;
    for (const auto& [folder, stem] : folders) {
        fs::create_directories(folder);
        held.push_back(folder / (stem + "." + kHeldHex + ".tmp"));
        dead.push_back(folder / (stem + "." + kDeadHex + ".tmp"));
        writers.push_back(create_locked_file(held.back()));
        ASSERT_TRUE(writers.back()) << held.back();
        vt::write_file(dead.back(), "x");
    }
    const fs::path labs = data / "offline_labs_v2";
    fs::create_directories(labs);
    held.push_back(labs / ("3.staging-" + kHeldHex));
    writers.push_back(create_locked_folder(held.back()));
    ASSERT_TRUE(writers.back());
    dead.push_back(labs / ("4.staging-" + kDeadHex));
    fs::create_directories(dead.back());
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::vector<fs::path>* list : {&held, &dead})
        for (const fs::path& p : *list) fs::last_write_time(p, old);

    auto app = start_app();
    EXPECT_EQ(json::write(call(*app, "get_platform", {})).find("error"), std::string::npos);
    for (const fs::path& p : held) EXPECT_TRUE(fs::exists(p)) << "removed while being written: " << p;
    for (const fs::path& p : dead) EXPECT_FALSE(fs::exists(p)) << "left behind: " << p;
}

// One door writes vault items, cache entries and attempt answers while a
// second door on the same folder is started again and again: no write of
// the first fails (a start took no temporary file from under it).
TEST_F(Leftovers, WritesOfOneDoorSurviveAnotherDoorStartingAgainAndAgain) {
    auto writer = start_app();
    const json::Value begun = call(*writer, "offline_attempt_begin",
                                   {{"userId", 7},
                                    {"input", json::Value(json::Object{{"placement_id", "P1"},
                                                                       {"version_hash", "v1"},
                                                                       {"given_minutes", 600}})}});
    ASSERT_NE(begun.find("ok"), nullptr) << json::write(begun);
    const std::string attempt = begun.find("ok")->find("id")->as_string();
    const std::string item(1 << 20, 'v');  // a write long enough to be caught in

    constexpr int kStarts = 12;
    constexpr int kFirstId = 20000;
    int sent = 0;
    std::atomic<bool> starting{true};
    // The writes go on all the while the other door starts and ends.
    std::thread sender([&] {
        const auto line = [&](const std::string& cmd, json::Object args) {
            writer->send(json::write(json::Value(
                json::Object{{"id", kFirstId + sent++}, {"cmd", cmd}, {"args", json::Value(std::move(args))}})));
        };
        while (starting) {
            const std::string n = std::to_string(sent % 5);
            line("offline_vault_put", {{"userId", 7}, {"namespace", "notes"}, {"key", "k" + n}, {"value", item}});
            line("save_cache_to_file", {{"key", "c" + n}, {"value", item}});
            line("offline_attempt_answer", {{"userId", 7}, {"id", attempt}, {"sectionId", "S"},
                                            {"questionId", "q" + n}, {"answered", "A"}});
        }
    });
    for (int start = 0; start < kStarts; ++start) {
        auto other = start_app();
        EXPECT_EQ(json::write(call(*other, "get_platform", {})).find("error"), std::string::npos);
        other->kill_now();
    }
    starting = false;
    sender.join();
    std::vector<std::string> failures;
    for (int i = 0; i < sent; ++i) {
        const json::Value line = writer->answer(kFirstId + i, 120s);
        if (!line.find("ok")) failures.push_back(json::write(line));
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << sent << " writes failed, the first: " << failures.front();
}
