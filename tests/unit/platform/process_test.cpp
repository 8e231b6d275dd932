/*
 * Starts real programs through spawn and checks what a child is given, how its end is reported and
 * which processes die with it. A Command goes into spawn, which gives a Child or throws an Error;
 * piped streams are then taken from the Child, and a wait reaps it and yields its ExitStatus.
 * Death by a signal is reported as the negative signal number, so SIGKILL reads as -9. Checks on
 * processes that are not direct children poll with eventually, because their end is not seen by a
 * wait here.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sstream>

#include "fixtures/temp_dir.hpp"
#include "process_test_support.hpp"
#include "util/error.hpp"

using namespace velquor::platform;
using velquor::Error;
using velquor::testing::eventually;
using velquor::testing::process_gone;
using velquor::testing::process_helper;
using velquor::testing::read_to_end;
using velquor::testing::run_on_io;
using velquor::testing::start_failure_text;
using velquor::testing::start_failures;
using velquor::testing::StartFailure;
using velquor::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Reads to the end of the stream before waiting. In the other order, a child that fills the pipe
// would block on its write while this side blocks on its exit.
std::string output_of(Command cmd) {
    cmd.stdout_mode = Stdio::piped;
    Child child = spawn(cmd);
    auto out = *child.take_stdout();
    std::string text = read_to_end(out);
    child.wait_blocking();
    return text;
}

}  // namespace

TEST(Spawn, StartFailuresCarryTheSystemText) {
    TempDir dir;
    // The shared cases fail in the system's own lookup or execution; the two added below hold text
    // that cannot be passed on faithfully. The explicit length 3 keeps the NUL inside the string,
    // where a plain literal would be cut to "a".
    std::vector<StartFailure> cases = start_failures(dir.path());
    cases.push_back(
        {"NUL in argument", {.program = "/bin/true", .args = {std::string("a\0b", 3)}}, "Invalid argument (os error 22)"});
    cases.push_back({"= in variable name", {.program = "/bin/true", .env = {{"A=B", "c"}}}, "Invalid argument (os error 22)"});
    for (const auto& c : cases) EXPECT_EQ(start_failure_text(c.cmd), c.text) << c.what;
}

TEST(Spawn, NullStdinEndsAtOnceAndPipedStdinReachesTheChild) {
    Child from_null = spawn({.program = "cat", .stdout_mode = Stdio::piped});
    // Stdin was not piped, so there is no writer to take, and cat sees end of input straight away.
    EXPECT_FALSE(from_null.take_stdin());
    auto out = *from_null.take_stdout();
    EXPECT_EQ(read_to_end(out), "");
    EXPECT_EQ(from_null.wait_blocking().code(), 0);

    Child piped = spawn({.program = "cat", .stdin_mode = Stdio::piped, .stdout_mode = Stdio::piped});
    auto in = *piped.take_stdin();
    auto echoed = *piped.take_stdout();
    in.write_all("five\n");
    in.flush();
    // cat ends only when the write end is closed. Without this, read_to_end would run into its
    // time limit and throw.
    in.close();
    EXPECT_EQ(read_to_end(echoed), "five\n");
    EXPECT_EQ(piped.wait_blocking().code(), 0);
}

TEST(Spawn, FolderEnvironmentAndPathLookup) {
    TempDir dir;
    velquor::testing::write_file(dir / "vq-tool", "#!/bin/sh\necho tool \"$1\"\n");
    ::chmod((dir / "vq-tool").c_str(), 0755);

    // HOME replaces a variable that is probably inherited, while VQ_NEW adds one. The expected
    // folder goes through canonical() because the temporary path may contain symbolic links, which
    // pwd resolves when the inherited PWD names another folder.
    EXPECT_EQ(output_of({.program = "/bin/sh",
                         .args = {"-c", "pwd; printf '%s|%s\\n' \"$VQ_NEW\" \"$HOME\""},
                         .cwd = dir.path(),
                         .env = {{"VQ_NEW", "a b"}, {"HOME", "/vq-home"}}}),
              std::filesystem::canonical(dir.path()).string() + "\na b|/vq-home\n");
    // A PATH given in the environment is the one searched.
    EXPECT_EQ(output_of({.program = "vq-tool", .args = {"x y"}, .env = {{"PATH", "/nonexistent:" + dir.path().string()}}}),
              "tool x y\n");
}

TEST(Spawn, ChildGetsOnlyItsStandardDescriptors) {
    // Opened the careless way, without close-on-exec.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // Piping stdin as well as stdout gives the parent pipe ends of its own during the start. One
    // of those, or the descriptor opened above, would show up as an extra number after 2.
    std::string fds = output_of({.program = process_helper(), .args = {"fds"}, .stdin_mode = Stdio::piped});
    ::close(leaky);
    EXPECT_EQ(fds, "0 1 2\n");
}

TEST(Spawn, ChildHasDefaultSigpipeWhileTheAppIgnoresIt) {
    std::string status = output_of({.program = "grep", .args = {"SigIgn", "/proc/self/status"}});
    // The line reads "SigIgn:" followed by a hexadecimal mask, so parsing starts after the colon.
    std::istringstream in(status.substr(status.find(':') + 1));
    unsigned long long ignored = 0;
    in >> std::hex >> ignored;
    // Signal N is bit N-1 of the mask: SIGPIPE is 13 on Linux, so the bit is 0x1000. An ignored
    // signal stays ignored across exec, so the child has a clear bit only if the start resets it.
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << status;

    // With a null new action, sigaction only reads the current one. The reset for the child must
    // not have changed this process.
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(ExitStatus, NormalExitAndDeathBySignal) {
    struct Case {
        const char* script;
        int code;
        std::string text_part;
    } cases[] = {
        {"exit 0", 0, "code: 0"},
        {"exit 3", 3, "code: 3"},
        {"kill -KILL $$", -9, "code: -9"},
        {"kill -SEGV $$", -11, "code: -11"},
    };
    for (const auto& c : cases) {
        Child child = spawn({.program = "/bin/sh", .args = {"-c", c.script}});
        ExitStatus st = child.wait_blocking();
        // $$ is the shell's own pid, so the signal ends the direct child and its number comes back
        // negated.
        EXPECT_EQ(st.code(), c.code) << c.script;
        EXPECT_EQ(st.success(), c.code == 0) << c.script;
        EXPECT_NE(st.text().find(c.text_part), std::string::npos) << st.text();
    }
}

TEST(Child, TryWaitDoesNotBlockAndKillAfterReapIsHarmless) {
    Child child = spawn({.program = "sleep", .args = {"1000"}});
    EXPECT_FALSE(child.try_wait());
    child.kill();
    EXPECT_EQ(child.wait_blocking().code(), -SIGKILL);
    // The child is already reaped and the system gives a status only once, so these repeated calls
    // rely on the Child having kept it.
    ASSERT_TRUE(child.try_wait());
    EXPECT_EQ(child.try_wait()->code(), -SIGKILL);
    EXPECT_NO_THROW(child.kill());
}

TEST(Child, KillReachesAGrandchild) {
    Child child = spawn({.program = "/bin/sh", .args = {"-c", "sleep 1000 & echo $!; wait"}, .stdout_mode = Stdio::piped});
    auto out = *child.take_stdout();
    std::string line;
    char buf[64];
    // A pipe may deliver the pid in pieces; parsing before the newline arrives could take a
    // shortened number for the pid.
    while (line.find('\n') == std::string::npos) {
        auto n = out.read_for(buf, 20s);
        ASSERT_TRUE(n && *n > 0) << "no pid line";
        line.append(buf, *n);
    }
    pid_t grandchild = std::stoi(line);
    ASSERT_FALSE(process_gone(grandchild));

    child.kill();
    EXPECT_EQ(child.wait_blocking().code(), -SIGKILL);
    // The killed shell can no longer reap its sleep, so process_gone also accepts a zombie that
    // waits for whoever adopted it.
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
}

TEST(Child, DroppedHandlesLeaveNeitherProcessNorZombie) {
    // Ours until reaped, so ESRCH means killed and reaped.
    auto no_such_process = [](pid_t pid) { return ::kill(pid, 0) < 0 && errno == ESRCH; };

    // The pid is copied out because the handle is destroyed at the end of the inner block, and
    // that destruction is what is being tested.
    pid_t killed;
    {
        Child c = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
        killed = c.pid();
    }
    EXPECT_TRUE(eventually([&] { return no_such_process(killed); }));

    pid_t kept;
    {
        Child c = spawn({.program = "sleep", .args = {"1000"}});
        kept = c.pid();
    }
    // Gives a mistaken kill time to take effect; checking at once could pass although the signal
    // was on its way.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(process_gone(kept)) << "a handle without kill-on-drop must not kill";
    ::kill(kept, SIGKILL);
    // The handle is gone, so something else has to reap the child. process_gone would not do here,
    // since it accepts a zombie, whereas ESRCH comes only after the reaping.
    EXPECT_TRUE(eventually([&] { return no_such_process(kept); })) << "left as a zombie";
}

TEST(Child, DiesWithTheProcessThatStartedIt) {
    Child parent = spawn({.program = process_helper(), .args = {"parent"}, .stdout_mode = Stdio::piped});
    auto out = *parent.take_stdout();
    std::string line;
    char buf[64];
    while (line.find('\n') == std::string::npos) {
        auto n = out.read_for(buf, 20s);
        ASSERT_TRUE(n && *n > 0) << "helper gave no pid";
        line.append(buf, *n);
    }
    pid_t orphan = std::stoi(line);
    ASSERT_FALSE(process_gone(orphan));

    // Only the parent: the sleep has a process group of its own.
    ASSERT_EQ(::kill(parent.pid(), SIGKILL), 0);
    EXPECT_EQ(parent.wait_blocking().code(), -SIGKILL);
    EXPECT_TRUE(eventually([&] { return process_gone(orphan); }));
    // Cleans up after a failed expectation, so that the sleep does not run on for its full 1000
    // seconds.
    if (!process_gone(orphan)) ::kill(orphan, SIGKILL);
}

TEST(Child, WaitUntilGivesTheStatusOrLeavesTheChildRunningAtTheDeadline) {
    // The same expectations run with and without end_tree_with_child, since the way a child is
    // supervised must not change what wait_until returns.
    for (bool kept : {false, true}) {
        const std::string under = kept ? "under a keeper" : "directly";
        Child quick = spawn({.program = "/bin/sh", .args = {"-c", "sleep 0.1; exit 7"}, .end_tree_with_child = kept});
        EXPECT_EQ(run_on_io([&](asio::any_io_executor ex) -> asio::awaitable<int> {
                      auto status = co_await quick.wait_until(ex, std::chrono::steady_clock::now() + 20s);
                      // 1000 stands for a missing status; a normal exit code is at most 255, so
                      // the two cannot be confused.
                      co_return status ? status->code() : 1000;
                  }),
                  7)
            << under;

        Child slow = spawn({.program = "sleep", .args = {"1000"}, .end_tree_with_child = kept});
        const auto start = std::chrono::steady_clock::now();
        const bool ended = run_on_io([&](asio::any_io_executor ex) -> asio::awaitable<bool> {
            // The deadline is counted from `start`, taken before the wait, so the elapsed time
            // checked below cannot fall under 100 ms unless wait_until returns early.
            auto status = co_await slow.wait_until(ex, start + 100ms);
            co_return status.has_value();
        });
        EXPECT_FALSE(ended) << under;
        EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms) << under;
        EXPECT_FALSE(slow.try_wait()) << under << ": left running";

        // Abandoned by its caller long before its own deadline.
        const std::size_t first = run_on_io([&](asio::any_io_executor ex) -> asio::awaitable<std::size_t> {
            using namespace asio::experimental::awaitable_operators;
            asio::steady_timer other(ex, 50ms);
            auto waiting = slow.wait_until(ex, std::chrono::steady_clock::now() + 1000s);
            // The || operator cancels the losing side and resumes only when that side has finished
            // too. A wait that ignored cancellation would therefore hold the test for its 1000
            // seconds. Index 1 is the timer.
            auto r = co_await (std::move(waiting) || other.async_wait(asio::use_awaitable));
            co_return r.index();
        });
        EXPECT_EQ(first, 1u) << under;
        slow.kill();
        // The abandoned wait must neither have taken the status nor left the Child unusable, so a
        // plain kill and wait still report the signal.
        EXPECT_EQ(slow.wait_blocking().code(), -SIGKILL) << under;
    }
}

TEST(Child, AsyncWaitGivesTheStatusAndCanBeAbandoned) {
    Child quick = spawn({.program = "/bin/sh", .args = {"-c", "sleep 0.1; exit 7"}});
    EXPECT_EQ(run_on_io([&](asio::any_io_executor ex) -> asio::awaitable<int> {
                  co_return (co_await quick.wait(ex)).code();
              }),
              7);

    Child slow = spawn({.program = "sleep", .args = {"1000"}});
    int code = run_on_io([&](asio::any_io_executor ex) -> asio::awaitable<int> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer deadline(ex, 50ms);
        auto first = co_await (slow.wait(ex) || deadline.async_wait(asio::use_awaitable));
        EXPECT_EQ(first.index(), 1u) << "the sleeper cannot have ended";
        slow.kill();
        // A second wait on the same Child has to work after the first was cancelled, and it
        // reports the kill sent just above.
        co_return (co_await slow.wait(ex)).code();
    });
    EXPECT_EQ(code, -SIGKILL);
}
