/*
 * Runs the blocking and asio pipe ends against child processes and raw pipes, checking that bytes
 * arrive once and in order when reads time out, buffers fill or the other end goes away. The timed
 * and try_ reads share one convention: an empty optional means nothing yet, zero means the end of
 * the stream. Coroutine bodies go through run_on_io, which hands their result back to the test for
 * checking. Tests that read a child's output drain it before wait_blocking, as a child stuck on a
 * full pipe would not exit.
 */
#include "platform/pipe.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "platform/pipe_async_reader.hpp"
#include "platform/pipe_async_writer.hpp"
#include "platform/process.hpp"
#include "process_test_support.hpp"
#include "util/error.hpp"

using namespace velquor::platform;
using velquor::UniqueFd;
using velquor::Error;
using velquor::testing::process_helper;
using velquor::testing::run_on_io;
using namespace std::chrono_literals;

namespace {

constexpr int kLines = 200;

// Must match what the drip helper prints for the same count: 3 gives "0\n1\n2\n". As each line
// differs, a lost or repeated one shows in the comparison.
std::string numbered_lines(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::to_string(i) + "\n";
    return s;
}

// Many small writes with pauses longer than the read time-out, so reads keep
// being abandoned between them.
Child dripping_child() {
    return spawn({.program = process_helper(),
                  .args = {"drip", std::to_string(kLines), "5000"},
                  .stdout_mode = Stdio::piped});
}

struct Collected {
    std::string bytes;
    int timeouts = 0;
};

}  // namespace

TEST(PipeReader, TimedReadsLoseNoBytes) {
    Child child = dripping_child();
    PipeReader out = *child.take_stdout();
    Collected got;
    char buf[5];  // small on purpose: lines straddle reads
    // Bounds the loop if the child stalls; the deadline is looked at between reads, which works
    // because each read gives up after about 1 ms.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        auto n = out.read_for(buf, 1ms);
        // A time-out is not the end: the loop must go on, and whatever arrives later has to come
        // out of a following read.
        if (!n) {
            ++got.timeouts;
            continue;
        }
        if (*n == 0) break;
        got.bytes.append(buf, *n);
    }
    EXPECT_EQ(got.bytes, numbered_lines(kLines));
    EXPECT_GT(got.timeouts, 0) << "the time-out path was never taken";
    EXPECT_EQ(child.wait_blocking().code(), 0);
}

TEST(AsyncPipeReader, TimedReadsLoseNoBytes) {
    Child child = dripping_child();
    Collected got = run_on_io([&](asio::any_io_executor ex) -> asio::awaitable<Collected> {
        AsyncPipeReader out(ex, *child.take_stdout());
        Collected c;
        char buf[5];
        for (;;) {
            auto n = co_await out.read_for(buf, 1ms);
            if (!n) {
                ++c.timeouts;
                continue;
            }
            if (*n == 0) break;
            c.bytes.append(buf, *n);
        }
        co_return c;
    });
    EXPECT_EQ(got.bytes, numbered_lines(kLines));
    EXPECT_GT(got.timeouts, 0);
    EXPECT_EQ(child.wait_blocking().code(), 0);
}

TEST(AsyncPipeReader, ReadsLargeOutputToTheEnd) {
    // 3 MiB is far more than a pipe holds by default, so head blocks until the reader makes room
    // and the total needs at least 384 reads of 8192 bytes.
    constexpr std::size_t kBytes = 3 * 1024 * 1024;
    Child child = spawn({.program = "head", .args = {"-c", std::to_string(kBytes), "/dev/zero"}, .stdout_mode = Stdio::piped});
    std::size_t total = run_on_io([&](asio::any_io_executor ex) -> asio::awaitable<std::size_t> {
        AsyncPipeReader out(ex, *child.take_stdout());
        std::size_t sum = 0;
        char buf[8192];
        while (std::size_t n = co_await out.read_some(buf)) sum += n;
        co_return sum;
    });
    EXPECT_EQ(total, kBytes);
    EXPECT_EQ(child.wait_blocking().code(), 0);
}

TEST(AsyncPipeReader, DiscardDropsExactlyWhatItIsAskedFor) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    PipeWriter in{UniqueFd(fds[1])};
    in.write_all("0123456789");
    struct Seen {
        std::optional<std::size_t> dropped, dropped_in_buffers, none_yet, at_end;
        std::string rest;
    };
    Seen seen = run_on_io([&](asio::any_io_executor ex) -> asio::awaitable<Seen> {
        AsyncPipeReader out(ex, PipeReader(UniqueFd(fds[0])));
        Seen s;
        char scratch[3];
        // The scratch buffer holds 3 bytes, so dropping 4 takes more than one read, and the second
        // must stop after a single byte. "456789" is left.
        s.dropped = out.try_discard(4, scratch);
        in.write_all("abcdef");
        // Across the first write's rest and into the second.
        s.dropped_in_buffers = out.try_discard(8, scratch);
        char buf[16];
        if (auto n = out.try_read(buf)) s.rest.assign(buf, *n);
        // The pipe is empty but its writer is still open, hence no value; the same call after
        // in.close() gives 0. Closing earlier would make both look like the end.
        s.none_yet = out.try_discard(8, scratch);
        in.close();
        s.at_end = out.try_discard(8, scratch);
        co_return s;
    });
    EXPECT_EQ(seen.dropped, 4u);
    EXPECT_EQ(seen.dropped_in_buffers, 8u);
    EXPECT_EQ(seen.rest, "cdef");
    EXPECT_EQ(seen.none_yet, std::nullopt);
    EXPECT_EQ(seen.at_end, 0u);
}

TEST(PipeWriter, WritingToAGoneReaderIsBrokenPipe) {
    Child child = spawn({.program = "/bin/sh", .args = {"-c", "exec 0<&-; exit 0"}, .stdin_mode = Stdio::piped});
    PipeWriter in = *child.take_stdin();
    // Once the child is gone no reader remains, so the write meets a broken pipe instead of racing
    // the shell's close of its stdin.
    child.wait_blocking();
    try {
        in.write_all(std::string(1 << 20, 'x'));
        FAIL() << "write succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "Broken pipe (os error 32)");
    }
}

// A non-blocking pipe (a shared pty description, say) with a small buffer:
// both writers wait for room and go on, and every byte arrives once, in order.
TEST(PipeWriter, ANonBlockingPipeThatFillsGetsEveryByte) {
    std::string content;
    for (int i = 0; content.size() < (1u << 20); ++i) content += std::to_string(i) + ",";
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "AsyncPipeWriter" : "PipeWriter");
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        // Each end has its own status flags, so this leaves the write end non-blocking. Without it
        // an early read on the empty pipe would return -1 and end the reader's loop.
        ASSERT_EQ(::fcntl(fds[0], F_SETFL, 0), 0) << "the reader blocks";
        std::string got;
        std::thread reader([&] {
            char chunk[1000];
            for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
            ::close(fds[0]);
        });
        PipeWriter in{UniqueFd(fds[1])};
        std::string failure;
        try {
            if (async) {
                run_on_io([&](asio::any_io_executor ex) -> asio::awaitable<bool> {
                    AsyncPipeWriter writer(ex, std::move(in));
                    co_await writer.write_all(content);
                    co_return true;
                });
            } else {
                in.write_all(content);
            }
        } catch (const Error& e) {
            // Kept for later: an exception leaving the test here would destroy a thread not yet
            // joined, which ends the process.
            failure = e.full_text();
        }
        // The reader's loop ends when the write end is closed, so this has to come before join. In
        // the async pass the pipe has already been moved into the writer.
        in.close();
        reader.join();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(got.size(), content.size());
        // Compared as a bool, since EXPECT_EQ would print both megabyte texts on a mismatch.
        EXPECT_TRUE(got == content);
    }
}
