// Children started with end_tree_with_child: whatever they start ends with
// them, however it left their group or session, and their status, outputs
// and start failures read as those of any child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/marked_processes.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/keeper/kept_programs.hpp"
#include "platform/proc_identity.hpp"
#include "platform/process.hpp"
#include "process_test_support.hpp"
#include "util/error.hpp"
#include "util/unique_fd.hpp"

using namespace velquor::platform;
using velquor::Error;
using velquor::testing::ended_within;
using velquor::testing::first_line;
using velquor::testing::eventually;
using velquor::testing::kill_marked;
using velquor::testing::new_process_marker;
using velquor::testing::no_process_marked;
using velquor::testing::processes_marked;
using velquor::testing::read_to_end;
using velquor::testing::start_failure_text;
using velquor::testing::start_failures;
using velquor::testing::StartFailure;
using velquor::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// A shell script run under a keeper, its processes marked in their environment.
struct Marked {
    std::string marker = new_process_marker();
    ~Marked() { kill_marked(marker); }

    Command sh(const std::string& script) const {
        return {.program = "/bin/sh",
                .args = {"-c", script},
                .env = {{"VQ_TEST_MARK", marker}},
                .end_tree_with_child = true};
    }
};

}  // namespace

TEST(KeptTree, TheProgramsEndTakesEverythingItStarted) {
    struct Case {
        const char* what;
        const char* script;
        int code;
    } cases[] = {
        {"a child left running", "sleep 1000 & exit 0", 0},
        {"a grandchild whose parent has ended", "(sleep 1000 &); exit 3", 3},
        // fork, setsid, fork, with the outputs closed: the grandchild is
        // nobody's child in the program's tree any more.
        {"a setsid grandchild", "(setsid sh -c 'sleep 1000 &' </dev/null >/dev/null 2>&1 &); sleep 0.2; exit 0", 0},
        {"ended by a signal", "sleep 1000 & kill -SEGV $$", -SIGSEGV},
    };
    for (const auto& c : cases) {
        Marked m;
        Child child = spawn(m.sh(c.script));
        const auto status = ended_within(child);
        EXPECT_TRUE(status) << c.what << ": the keeper did not end the tree";
        if (!status) continue;
        EXPECT_EQ(status->code(), c.code) << c.what;
        EXPECT_TRUE(processes_marked(m.marker).empty()) << c.what << ": still running after the end";
    }
}

TEST(KeptTree, OutputEndsWithTheProgramNotWithWhatItLeft) {
    Marked m;
    Command cmd = m.sh("echo hi; echo oops >&2; sleep 1000 & exit 0");
    cmd.stdout_mode = cmd.stderr_mode = Stdio::piped;
    Child child = spawn(cmd);
    auto out = *child.take_stdout();
    auto err = *child.take_stderr();
    // The sleeper holds both outputs: they end only because it is killed.
    EXPECT_EQ(read_to_end(out), "hi\n");
    EXPECT_EQ(read_to_end(err), "oops\n");
    EXPECT_EQ(child.wait_blocking().code(), 0);
}

TEST(KeptTree, KillEndsTheWholeTreeAndReportsAKill) {
    Marked m;
    Command cmd = m.sh("(setsid sleep 1000 &); sleep 1000 & echo $$; wait");
    cmd.stdout_mode = Stdio::piped;
    Child child = spawn(cmd);
    auto out = *child.take_stdout();
    EXPECT_EQ(first_line(out), std::to_string(child.pid())) << "pid() is the program's own";
    ASSERT_TRUE(eventually([&] { return processes_marked(m.marker).size() >= 3; }));
    child.kill();
    const auto status = ended_within(child);
    ASSERT_TRUE(status) << "the keeper did not end the tree";
    EXPECT_EQ(status->code(), -SIGKILL);
    EXPECT_TRUE(processes_marked(m.marker).empty());
    EXPECT_NO_THROW(child.kill());
}

// A signal for the group goes through the keeper to the program's own group
// and ends nothing by itself; the program's end still takes its tree.
TEST(KeptTree, AGroupSignalReachesTheProgramThroughTheKeeper) {
    Marked m;
    Command cmd = m.sh("trap 'echo hup; exit 5' HUP; setsid sleep 1000 & echo ready; while :; do sleep 0.05; done");
    cmd.stdout_mode = Stdio::piped;
    Child child = spawn(cmd);
    auto out = *child.take_stdout();
    ASSERT_EQ(first_line(out), "ready");
    child.signal_group(SIGUSR2 + 64);  // no signal: ignored, ends nothing (the trap's answer below shows it)
    EXPECT_FALSE(child.try_wait());
    child.signal_group(SIGHUP);
    EXPECT_EQ(read_to_end(out), "hup\n");
    EXPECT_EQ(child.wait_blocking().code(), 5);
    EXPECT_TRUE(processes_marked(m.marker).empty()) << "the setsid job outlived the program";
    child.signal_group(SIGHUP);  // after the end: nothing to reach
}

TEST(KeptTree, ADroppedHandleEndsTheTreeOnlyWithKillOnDrop) {
    Marked killed;
    {
        Command cmd = killed.sh("setsid sleep 1000 & sleep 1000");
        cmd.kill_on_drop = true;
        Child c = spawn(cmd);
        ASSERT_TRUE(eventually([&] { return processes_marked(killed.marker).size() >= 2; }));
    }
    EXPECT_TRUE(no_process_marked(killed.marker));

    Marked kept;
    {
        Child c = spawn(kept.sh("sleep 1000"));
        ASSERT_TRUE(eventually([&] { return !processes_marked(kept.marker).empty(); }));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(processes_marked(kept.marker).empty()) << "a handle without kill-on-drop must not kill";
}

TEST(KeptTree, StartFailuresCarryTheSystemText) {
    TempDir dir;
    for (StartFailure& c : start_failures(dir.path())) {
        c.cmd.end_tree_with_child = true;
        EXPECT_EQ(start_failure_text(c.cmd), c.text) << c.what;
    }
}

TEST(KeptTree, TheProgramKeepsItsFolderEnvironmentAndDescriptors) {
    TempDir dir;
    int leaky = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(leaky, 0);
    Child child = spawn({.program = "/bin/sh",
                         .args = {"-c", "pwd; echo \"$VQ_NEW\"; ls /proc/self/fd | sort -n | tr '\\n' ' '"},
                         .cwd = dir.path(),
                         .env = {{"VQ_NEW", "a b"}},
                         .stdout_mode = Stdio::piped,
                         .end_tree_with_child = true});
    ::close(leaky);
    auto out = *child.take_stdout();
    // ls's own listing descriptor shows as the fourth.
    EXPECT_EQ(read_to_end(out), std::filesystem::canonical(dir.path()).string() + "\na b\n0 1 2 3 ");
    EXPECT_EQ(child.wait_blocking().code(), 0);
}

// The keeper starts with a copy of the app's descriptor table; it must not
// keep any of them, or a pipe of the app would not end when the app closes it.
TEST(KeptTree, TheKeeperHoldsNoneOfTheAppsDescriptors) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Marked m;
    Command cmd = m.sh("sleep 1000");
    cmd.kill_on_drop = true;
    Child child = spawn(cmd);
    ::close(fds[1]);
    velquor::UniqueFd read_end(fds[0]);
    pollfd ended{read_end.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 10'000), 1) << "a copy of the write end is still open";
    char byte;
    EXPECT_EQ(::read(read_end.get(), &byte, 1), 0);
    child.kill();
    EXPECT_EQ(child.wait_blocking().code(), -SIGKILL);
}

// The keeper is started with every signal blocked and SIGPIPE ignored (the
// app's own); the program must see neither.
TEST(KeptTree, TheProgramHasNoBlockedSignalsAndTheDefaultSigpipe) {
    Child child = spawn({.program = "grep",
                         .args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"},
                         .stdout_mode = Stdio::piped,
                         .end_tree_with_child = true});
    auto out = *child.take_stdout();
    const std::string status = read_to_end(out);
    EXPECT_EQ(child.wait_blocking().code(), 0);
    auto mask = [&](const char* name) {
        const auto at = status.find(name);
        if (at == std::string::npos) return ~0ULL;
        return std::stoull(status.substr(at + std::string(name).size()), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk:"), 0u) << status;
    EXPECT_EQ(mask("SigIgn:") & (1ULL << (SIGPIPE - 1)), 0u) << status;
}

// A keeper may be started from any thread of the app: the end of that
// thread must not end the run, the end of the app must, however it ends.
TEST(KeptTree, TheTreeOutlivesTheThreadThatStartedItButNotTheApp) {
    Marked m;
    Child app = spawn({.program = velquor::testing::process_helper(),
                       .args = {"kept-parent"},
                       .env = {{"VQ_TEST_MARK", m.marker}},
                       .stdout_mode = Stdio::piped});
    auto out = *app.take_stdout();
    ASSERT_FALSE(first_line(out).empty()) << "the helper started nothing";
    // The helper, its keeper, the shell and at least one sleep.
    ASSERT_TRUE(eventually([&] { return processes_marked(m.marker).size() >= 4; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_GE(processes_marked(m.marker).size(), 4u) << "the run ended with the thread that started it";

    ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
    EXPECT_EQ(app.wait_blocking().code(), -SIGKILL);
    EXPECT_TRUE(no_process_marked(m.marker)) << "the run outlived the app";
}

// A pid that names no process (beyond the usual largest pid).
constexpr pid_t kGoneKeeper = 4194300;

std::string record_line(std::uint64_t keeper_started, pid_t pid, std::uint64_t started, const std::string& image) {
    return std::to_string(keeper_started) + " " + std::to_string(pid) + " " + std::to_string(started) + " " + image +
           "\n";
}

// Watches what end_recorded_programs would signal, and signals nothing.
struct WatchedSignals final : velquor::platform::detail::RecordSignals {
    std::vector<std::string> sent;
    void kill_group(pid_t pgid) override { sent.push_back("group " + std::to_string(pgid)); }
    bool kill_process(int, pid_t pid) override {
        sent.push_back("process " + std::to_string(pid));
        return true;
    }
};

TEST(KeptTree, AKeeperRecordsItsProgramAndARunningKeepersRecordIsLeftAlone) {
    TempDir dir;
    const auto records = dir / "kept-programs";
    record_kept_programs_in(records);
    Marked m;
    Child child = spawn(m.sh("sleep 1000 & sleep 1000"));
    // The keeper makes the file, then writes its line.
    std::filesystem::path record;
    std::string text;
    ASSERT_TRUE(eventually([&] {
        if (std::filesystem::is_empty(records)) return false;
        record = std::filesystem::directory_iterator(records)->path();
        text = velquor::testing::read_file(record);
        return text.ends_with("\n");
    })) << "no record written: " << text;
    const auto program = process_identity(child.pid());
    ASSERT_TRUE(program);
    EXPECT_TRUE(text.ends_with(" " + std::to_string(child.pid()) + " " + std::to_string(program->started) + " " +
                               program->exe_path + "\n"))
        << text;

    // As a second instance of the app on the same folder would see it.
    EXPECT_EQ(end_recorded_programs(records), 0);
    EXPECT_FALSE(child.try_wait()) << "another instance's program was ended";
    EXPECT_TRUE(std::filesystem::exists(record));

    child.kill();
    ASSERT_TRUE(ended_within(child)) << "the keeper did not end the tree";
    EXPECT_TRUE(std::filesystem::is_empty(records)) << "the keeper left its record";
    record_kept_programs_in(dir / "unused");
}

// A record cut short is being written while its keeper, named by the record,
// still runs; under any other process it is a leftover.
TEST(KeptTree, ARecordCutShortStaysWhileItsKeeperRuns) {
    TempDir dir;
    const auto records = dir / "kept-programs";
    record_kept_programs_in(records);
    Marked m;
    Child child = spawn(m.sh("sleep 1000"));
    ASSERT_TRUE(eventually([&] { return !std::filesystem::is_empty(records); })) << "no record written";
    const std::string keeper = std::filesystem::directory_iterator(records)->path().filename().string();
    record_kept_programs_in(dir / "unused");
    Child bystander = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});

    const auto pending = dir / "pending";
    std::filesystem::create_directories(pending);
    const std::string bystanders = std::to_string(bystander.pid());
    for (const std::string& name : {keeper, bystanders}) std::ofstream(pending / name) << "12";
    EXPECT_EQ(end_recorded_programs(pending), 0);
    EXPECT_TRUE(std::filesystem::exists(pending / keeper)) << "a keeper's record was removed as it was written";
    EXPECT_FALSE(std::filesystem::exists(pending / bystanders));
    EXPECT_FALSE(child.try_wait());

    child.kill();
    ASSERT_TRUE(ended_within(child)) << "the keeper did not end the tree";
}

TEST(KeptTree, ANextStartEndsARecordedProgramWithItsGroupOnceItsKeeperIsGone) {
    TempDir dir;
    const auto records = dir / "kept-programs";
    std::filesystem::create_directories(records);
    Marked m;
    // What a killed keeper leaves: its program, whose children share its group.
    Child program = spawn({.program = "/bin/sh",
                           .args = {"-c", "sleep 1000 & sleep 1000"},
                           .env = {{"VQ_TEST_MARK", m.marker}},
                           .kill_on_drop = true});
    ASSERT_TRUE(eventually([&] { return processes_marked(m.marker).size() >= 3; }));
    const auto id = process_identity(program.pid());
    ASSERT_TRUE(id);
    std::ofstream(records / std::to_string(kGoneKeeper)) << record_line(1, program.pid(), id->started, id->exe_path);
    EXPECT_EQ(end_recorded_programs(records), 1);
    const auto status = ended_within(program);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), -SIGKILL);
    EXPECT_TRUE(no_process_marked(m.marker)) << "the program's group outlived it";
    EXPECT_TRUE(std::filesystem::is_empty(records));
}

// The program is still the one started but has joined another process's
// group: its own id leads no group, so it is ended alone and the group it
// joined is left as it is.
TEST(KeptTree, ARecordedProgramThatJoinedAnotherGroupIsEndedAlone) {
    TempDir dir;
    const auto records = dir / "kept-programs";
    std::filesystem::create_directories(records);
    Child leader = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
    const pid_t joined = ::getpgid(leader.pid());
    ASSERT_EQ(joined, leader.pid()) << "a child leads a group of its own";
    Child program = spawn({.program = "python3",
                           .args = {"-c", "import os, sys, time; os.setpgid(0, int(sys.argv[1])); time.sleep(1000)",
                                    std::to_string(joined)},
                           .kill_on_drop = true});
    ASSERT_TRUE(eventually([&] { return ::getpgid(program.pid()) == joined; })) << "the program never joined";
    const auto id = process_identity(program.pid());
    ASSERT_TRUE(id);
    std::ofstream(records / std::to_string(kGoneKeeper)) << record_line(1, program.pid(), id->started, id->exe_path);
    WatchedSignals signals;
    EXPECT_EQ(velquor::platform::detail::end_recorded_programs(records, signals), 1);
    EXPECT_EQ(signals.sent, (std::vector<std::string>{"process " + std::to_string(program.pid())}));
}

// Records that name anything but the process a keeper started are removed
// and nothing is signalled, whatever else in them is right.
TEST(KeptTree, ARecordOfAnythingButTheStartedProgramSignalsNothing) {
    TempDir dir;
    const auto records = dir / "kept-programs";
    std::filesystem::create_directories(records);
    Child bystander = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
    const auto by = process_identity(bystander.pid());
    ASSERT_TRUE(by);
    const auto self = process_identity(::getpid());
    ASSERT_TRUE(self);
    struct Case {
        const char* what;
        pid_t pid;
        std::string text;
    };
    std::vector<Case> cases = {
        {"a reused pid", bystander.pid(), record_line(1, bystander.pid(), by->started + 1, by->exe_path)},
        {"another image", bystander.pid(), record_line(1, bystander.pid(), by->started, "/usr/bin/true")},
        {"an earlier version's record", bystander.pid(),
         "1 " + std::to_string(bystander.pid()) + " " + std::to_string(by->started) + "\n"},
        {"the app itself", ::getpid(), record_line(1, ::getpid(), self->started, self->exe_path)},
    };
    // The leader of the app's group, when that is another process.
    if (const pid_t leader = ::getpgrp(); leader != ::getpid() && leader > 1) {
        if (const auto l = process_identity(leader))
            cases.push_back({"the leader of the app's group", leader, record_line(1, leader, l->started, l->exe_path)});
    }
    // Pid 1, as a page could describe it from /proc; its group is 1 too.
    if (const auto init = process_identity(1)) {
        cases.push_back({"pid 1", 1, record_line(1, 1, init->started, init->exe_path)});
    } else {
        cases.push_back({"pid 1", 1, record_line(1, 1, 1, "/sbin/init")});
    }
    // Another user's process, where this test may start one.
    std::optional<Child> stranger;
    if (::getuid() == 0 && std::filesystem::exists("/usr/bin/setpriv")) {
        stranger = spawn({.program = "/usr/bin/setpriv",
                          .args = {"--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "1000"},
                          .kill_on_drop = true});
        std::optional<velquor::platform::ProcessIdentity> s;
        ASSERT_TRUE(eventually([&] {
            s = process_identity(stranger->pid());
            return s && s->exe_path.ends_with("/sleep");
        }));
        cases.push_back({"another user's process", stranger->pid(),
                         record_line(1, stranger->pid(), s->started, s->exe_path)});
    }
    for (const Case& c : cases) {
        std::ofstream(records / std::to_string(kGoneKeeper)) << c.text;
        WatchedSignals signals;
        EXPECT_EQ(velquor::platform::detail::end_recorded_programs(records, signals), 0) << c.what;
        EXPECT_TRUE(signals.sent.empty()) << c.what << ": " << signals.sent.front();
        EXPECT_TRUE(std::filesystem::is_empty(records)) << c.what;
    }

    // A FIFO under a record's name is no record, and does not hold the start up.
    ASSERT_EQ(::mkfifo((records / "999998").c_str(), 0600), 0);
    EXPECT_EQ(end_recorded_programs(records), 0);
    EXPECT_TRUE(std::filesystem::is_empty(records));
    EXPECT_FALSE(bystander.try_wait());
}

TEST(KeptTree, ARecordNamingPidOneOrLessOrOfAnotherFormIsNoRecord) {
    using velquor::platform::detail::parse_kept_record;
    const auto good = parse_kept_record("4242", "100 4243 101 /tmp/run/my prog\n");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->keeper, 4242);
    EXPECT_EQ(good->keeper_started, 100u);
    EXPECT_EQ(good->program, 4243);
    EXPECT_EQ(good->program_started, 101u);
    EXPECT_EQ(good->image, "/tmp/run/my prog");
    struct Case {
        const char* what;
        const char* name;
        const char* text;
    } cases[] = {
        {"pid 1", "4242", "100 1 101 /sbin/init\n"},
        {"pid 0 (the app's own group)", "4242", "100 0 101 /bin/sh\n"},
        {"a negative pid (every process)", "4242", "100 -1 101 /bin/sh\n"},
        {"a pid past pid_t", "4242", "100 4294967297 101 /bin/sh\n"},
        {"a keeper of pid 1", "1", "100 4243 101 /bin/sh\n"},
        {"a keeper name that is no pid", "x4242", "100 4243 101 /bin/sh\n"},
        {"an earlier version's record", "4242", "100 4243 101\n"},
        {"a relative image", "4242", "100 4243 101 sh\n"},
        {"cut short", "4242", "100 4243 101 /bin/s"},
        {"two lines", "4242", "100 4243 101 /bin/sh\n/bin/sh\n"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_kept_record(c.name, c.text)) << c.what;
}
