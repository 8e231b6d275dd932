#include "platform/pty.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "fixtures/marked_processes.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/pipe_async_reader.hpp"
#include "platform/pty_shell.hpp"
#include "process_test_support.hpp"
#include "util/error.hpp"

using namespace velquor::platform;
using velquor::testing::kill_marked;
using velquor::testing::new_process_marker;
using velquor::testing::no_process_marked;
using velquor::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Reads until `needle` shows up; all output so far is returned either way.
std::string read_until(PipeReader& r, const std::string& needle, std::chrono::seconds limit = 20s) {
    std::string seen;
    char buf[4096];
    auto until = std::chrono::steady_clock::now() + limit;
    while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
        auto n = r.read_for(buf, 100ms);
        if (!n) continue;
        if (*n == 0) break;
        seen.append(buf, *n);
    }
    return seen;
}

}  // namespace

TEST(Pty, ShellRunsACommandAndExitsOnRequest) {
    TempDir home;  // keeps the login shell away from the real home's start-up files
    Pty pty = Pty::open({.rows = 30, .cols = 120});
    TerminalShell shell = terminal_shell();
    Child child = pty.spawn({.program = shell.program,
                             .args = shell.args,
                             .cwd = home.path(),
                             .env = {{"HOME", home.path().string()}, {"TERM", "xterm-256color"}}});
    PipeReader out = pty.reader();
    PipeWriter in = pty.take_writer();
    EXPECT_THROW(pty.take_writer(), velquor::Error);

    // Quoted so that the terminal's echo of the typed line cannot pass for
    // the command's output.
    in.write_all("echo h''i\n");
    in.flush();
    std::string seen = read_until(out, "hi\r\n");
    EXPECT_NE(seen.find("hi\r\n"), std::string::npos) << seen;

    in.write_all("exit\n");
    EXPECT_EQ(child.wait_blocking().code(), 0);
    read_until(out, "\x01none", 20s);  // drain to the end
    char buf[64];
    auto n = out.read_for(buf, 5s);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u) << "no end of stream after the shell left";
}

TEST(Pty, ProgramHasTheSizeAndAControllingTerminal) {
    Pty pty = Pty::open({.rows = 30, .cols = 120});
    Child child = pty.spawn({.program = "/bin/sh", .args = {"-c", "stty size; echo via-tty > /dev/tty"}});
    PipeReader out = pty.reader();
    std::string seen = read_until(out, "via-tty");
    EXPECT_NE(seen.find("30 120"), std::string::npos) << seen;
    EXPECT_NE(seen.find("via-tty"), std::string::npos) << seen;
    EXPECT_EQ(child.wait_blocking().code(), 0);
}

TEST(Pty, KillEndsAShellThatIgnoresItsInput) {
    Pty pty = Pty::open({.rows = 30, .cols = 120});
    Child child = pty.spawn({.program = "/bin/sh", .args = {"-c", "trap '' HUP INT TERM; while :; do sleep 1; done"}});
    PipeWriter in = pty.take_writer();
    in.write_all("exit\n");
    EXPECT_FALSE(child.try_wait());
    child.kill();
    EXPECT_EQ(child.wait_blocking().code(), -SIGKILL);
}

TEST(Pty, WriterKeepsWorkingBesideAnAsyncReader) {
    // The reader and the writer share one open terminal; the async reader
    // makes it non-blocking, and a burst larger than the terminal's input
    // buffer must still be written whole.
    Pty pty = Pty::open({.rows = 30, .cols = 120});
    Child child = pty.spawn({.program = "/bin/sh", .args = {"-c", "stty -echo; echo ready; wc -c; echo done"}});
    asio::io_context io;
    AsyncPipeReader out(io.get_executor(), pty.reader());
    PipeWriter in = pty.take_writer();

    std::string seen;
    auto read_until = [&](std::string needle) {
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            char buf[4096];
            while (seen.find(needle) == std::string::npos) {
                auto n = co_await out.read_for(buf, 20s);
                if (!n || *n == 0) co_return;
                seen.append(buf, *n);
            }
        }, asio::detached);
        io.restart();
        io.run();
    };

    read_until("ready");
    ASSERT_NE(seen.find("ready"), std::string::npos) << seen;
    std::string line(99, 'x');
    line += '\n';
    std::string burst;
    for (int i = 0; i < 2000; ++i) burst += line;
    in.write_all(burst);
    in.write_all("\x04");  // end of input for wc
    read_until("done");
    EXPECT_NE(seen.find(std::to_string(burst.size())), std::string::npos) << seen;
    EXPECT_EQ(child.wait_blocking().code(), 0);
}

TEST(Pty, AKeptShellHasJobControlAndItsJobsEndWithIt) {
    // However the shell is ended, what it started in the background ends
    // too: a job that ignores the hang-up included, and a job that left
    // the shell's session.
    struct Case {
        const char* how;
        const char* job;
        bool hang_up;  // else kill()
    } cases[] = {
        {"hung up", "sleep 1000 &", true},
        {"hung up, the job ignoring it", "(trap '' HUP; exec sleep 1000) &", true},
        {"hung up, the job in a session of its own", "setsid sleep 1000 </dev/null >/dev/null 2>&1 &", true},
        {"killed", "sleep 1000 &", false},
    };
    for (const auto& c : cases) {
        TempDir home;
        const std::string marker = new_process_marker();
        Pty pty = Pty::open({.rows = 30, .cols = 120});
        TerminalShell shell = terminal_shell();
        Child child = pty.spawn({.program = shell.program,
                                 .args = shell.args,
                                 .cwd = home.path(),
                                 .env = {{"HOME", home.path().string()}, {"VQ_TEST_MARK", marker}},
                                 .end_tree_with_child = true});
        PipeReader out = pty.reader();
        PipeWriter in = pty.take_writer();
        // A shell whose group did not own the terminal would stop before
        // its first prompt, and never answer.
        in.write_all(std::string(c.job) + " echo st''arted\n");
        const std::string seen = read_until(out, "started\r\n");
        ASSERT_NE(seen.find("started\r\n"), std::string::npos) << c.how << ": " << seen;
        ASSERT_TRUE(velquor::testing::eventually([&] { return !velquor::testing::processes_marked(marker).empty(); }));

        if (c.hang_up) {
            child.signal_group(SIGHUP);
        } else {
            child.kill();
        }
        EXPECT_EQ(child.wait_blocking().code(), c.hang_up ? -SIGHUP : -SIGKILL) << c.how;
        EXPECT_TRUE(no_process_marked(marker, 0ms)) << c.how << ": still running after the shell ended";
        kill_marked(marker);
    }
}
