// The headless door's input: lines from a descriptor, ended by the end of
// input or by a stop signal, whichever thread the signal lands on.
#include "fixtures/eventually.hpp"
#include "shell/headless/stop_signals.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "shell/headless/fd_line_reader.hpp"

namespace {

using namespace std::chrono_literals;
using velquor::shell::headless::FdLineReader;
using velquor::shell::headless::StopSignals;

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    explicit Pipe(int flags = 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | flags) == 0) {
            read_end = ends[0];
            write_end = ends[1];
        }
    }
    ~Pipe() {
        ::close(read_end);
        ::close(write_end);
    }
    void send(const std::string& text) const {
        ASSERT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

// A thread of this process as the kernel shows it: whether it sleeps, and
// how often it went to sleep so far.
struct ThreadState {
    bool sleeping = false;
    long sleeps = -1;
};
ThreadState thread_state(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    ThreadState state;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:")) state.sleeping = line.find("(sleeping)") != std::string::npos;
        if (line.starts_with("voluntary_ctxt_switches:")) state.sleeps = std::stol(line.substr(line.find(':') + 1));
    }
    return state;
}

// Waits until the thread sleeps, having gone to sleep more than `after`
// times: blocked in its next wait. The number of times, or -1 when it never
// did within a long while.
long wait_until_blocked(pid_t tid, long after = -1) {
    long sleeps = -1;
    const bool blocked = velquor::testing::eventually(
        [&] {
            const ThreadState state = thread_state(tid);
            sleeps = state.sleeps;
            return state.sleeping && state.sleeps > after;
        },
        10s, 1ms);
    return blocked ? sleeps : -1;
}

struct Reader {
    pthread_t handle;
    pid_t tid;
};

// Runs `read` on a thread of its own with a StopSignals armed; `stop` gets
// that thread once it is armed. A read that never ends is freed after a
// while by a byte on the pipe, so a lost wake-up fails instead of hanging.
template <class Read, class Stop>
void read_until_stopped(const Pipe& in, Read read, Stop stop) {
    std::promise<Reader> armed;
    std::promise<void> done;
    std::thread reader([&] {
        StopSignals signals;
        armed.set_value({::pthread_self(), ::gettid()});
        read(signals);
        done.set_value();
    });
    stop(armed.get_future().get());
    if (done.get_future().wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not end at the stop signal";
        in.send("x");
    }
    reader.join();
}

TEST(HeadlessStopSignals, AWaitingReadEndsAtEachSignalWhicheverThreadTakesIt) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (bool on_reader : {true, false}) {
            SCOPED_TRACE(std::to_string(signal) + (on_reader ? " on the reader" : " on another thread"));
            Pipe in;
            std::optional<std::string> got = "not read";
            bool stopped = false;
            read_until_stopped(
                in,
                [&](StopSignals& signals) {
                    got = FdLineReader(in.read_end, signals.fd()).next();
                    stopped = signals.stopped();
                },
                [&](Reader reader) {
                    ASSERT_GE(wait_until_blocked(reader.tid), 0) << "the reader never waited";
                    ASSERT_EQ(::pthread_kill(on_reader ? reader.handle : ::pthread_self(), signal), 0);
                });
            EXPECT_EQ(got, std::nullopt);
            EXPECT_TRUE(stopped);
        }
    }
}

TEST(HeadlessStopSignals, AfterASignalTheInputReadsAsEndedEvenWithBytesWaiting) {
    Pipe in;
    in.send("{\"id\":1}\n");
    StopSignals signals;
    EXPECT_FALSE(signals.stopped());
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(signals.stopped());
    EXPECT_EQ(FdLineReader(in.read_end, signals.fd()).next(), std::nullopt);
}

std::atomic<int> g_earlier_handler_calls{0};
extern "C" void count_call(int) { ++g_earlier_handler_calls; }

TEST(HeadlessStopSignals, TheGivenDescriptorAndTheEarlierHandlerAreLeftAsTheyWere) {
    struct sigaction counting {}, saved {};
    counting.sa_handler = count_call;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(::sigaction(SIGTERM, &counting, &saved), 0);
    Pipe in;
    {
        StopSignals signals;
        EXPECT_NE(signals.fd(), in.read_end);
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_TRUE(signals.stopped());
    }
    EXPECT_EQ(g_earlier_handler_calls.load(), 0);
    in.send("x");
    char byte = 0;
    EXPECT_EQ(::read(in.read_end, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(g_earlier_handler_calls.load(), 1);
    {
        StopSignals fresh;
        EXPECT_FALSE(fresh.stopped()) << "a new instance starts unstopped";
        in.send("{\"id\":2}\n");
        EXPECT_EQ(FdLineReader(in.read_end, fresh.fd()).next(), "{\"id\":2}") << "nor is it woken by the earlier stop";
    }
    ::sigaction(SIGTERM, &saved, nullptr);
}

TEST(HeadlessLineReader, LinesSplitAcrossReadsAndALastLineWithoutItsEnd) {
    Pipe in;
    FdLineReader reader(in.read_end);
    in.send("{\"id\":1}\n\n{\"id\"");
    EXPECT_EQ(reader.next(), "{\"id\":1}");
    EXPECT_TRUE(reader.line_ready());
    EXPECT_EQ(reader.next(), "");
    EXPECT_FALSE(reader.line_ready());
    in.send(":2}\n{\"id\":3}");
    EXPECT_EQ(reader.next(), "{\"id\":2}");
    ::close(std::exchange(in.write_end, -1));
    EXPECT_EQ(reader.next(), "{\"id\":3}");
    EXPECT_EQ(reader.next(), std::nullopt);
}

// A request of several MiB arrives in many reads; the search for its end
// must not go over the bytes it already looked at after each one.
TEST(HeadlessLineReader, ALongLineIsSearchedOnceHoweverManyReadsItTakes) {
    Pipe in;
    const std::string long_line(4 * 1024 * 1024, 'v');
    const std::string input = "{\"id\":1}\n" + long_line + "\n{\"id\":3}\n";
    std::thread writer([&] {
        for (std::size_t at = 0; at < input.size(); at += 4096) in.send(input.substr(at, 4096));
        ::close(std::exchange(in.write_end, -1));
    });
    FdLineReader reader(in.read_end);
    EXPECT_EQ(reader.next(), "{\"id\":1}");
    const std::optional<std::string_view> got = reader.next();
    EXPECT_TRUE(got && *got == long_line);
    EXPECT_EQ(reader.next(), "{\"id\":3}");
    EXPECT_EQ(reader.next(), std::nullopt);
    writer.join();
    EXPECT_LE(reader.bytes_scanned(), input.size());
}

// A non-blocking input has the reader wait for it (rather than spin or take
// "nothing yet" for its end), and a stop still ends that wait.
TEST(HeadlessLineReader, ANonBlockingInputIsWaitedForAndAStopEndsTheWait) {
    Pipe in(O_NONBLOCK);
    std::optional<std::string> first, second;
    bool stopped = false;
    read_until_stopped(
        in,
        [&](StopSignals& signals) {
            FdLineReader reader(in.read_end, signals.fd());
            first = reader.next();
            second = reader.next();
            stopped = signals.stopped();
        },
        [&](Reader reader) {
            // Waiting for input, then, the line taken, waiting again.
            const long waits = wait_until_blocked(reader.tid);
            ASSERT_GE(waits, 0) << "the reader never waited";
            in.send("{\"id\":1}\n");
            ASSERT_GE(wait_until_blocked(reader.tid, waits), 0) << "the reader never waited for a second line";
            ASSERT_EQ(::pthread_kill(reader.handle, SIGINT), 0);
        });
    EXPECT_EQ(first, "{\"id\":1}");
    EXPECT_EQ(second, std::nullopt);
    EXPECT_TRUE(stopped);
}

}  // namespace
