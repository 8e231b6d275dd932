/*
 * Drives capture_child with small shell, Python and core utility programs and checks the bytes,
 * status and flags it hands back. Each test owns a Runtime and goes through capture(), which
 * spawns the child with all three streams piped and blocks until the capture is done. The cases
 * cover input and output running at once, the size cap, the deadline, and processes that outlive
 * the program or hold its pipes open.
 */
#include "platform/process_capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "process_test_support.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::platform;

// argv[0] becomes the program and the rest its arguments, so argv must not be empty. Ending the
// group with the child is what lets the leftovers test expect a background sleep to die once its
// shell exits.
Child start(std::vector<std::string> argv) {
    Command c{.program = argv.front()};
    c.args.assign(argv.begin() + 1, argv.end());
    c.stdin_mode = c.stdout_mode = c.stderr_mode = Stdio::piped;
    c.kill_on_drop = true;
    c.end_group_with_child = true;
    return spawn(c);
}

CaptureResult capture(runtime::Runtime& rt, std::vector<std::string> argv, CaptureOptions options) {
    return rt.block_on([&]() -> runtime::Task<CaptureResult> {
        // The child lives in the coroutine's frame, so it outlasts the capture that refers to it.
        // The reference captures are sound because block_on does not return before the coroutine
        // has finished.
        Child child = start(argv);
        auto capturing = capture_child(child, std::move(options));
        co_return co_await std::move(capturing);
    });
}

TEST(CaptureChild, LargeInputAndOutputAtOnceAreCappedWithoutStalling) {
    runtime::Runtime rt;
    const std::string input(8 * 1024 * 1024, 'i');
    // cat writes back as it reads: written first and read afterwards, this would stall.
    auto r = capture(rt, {"cat"}, {.input = input, .cap = 3 * 1024 * 1024});
    EXPECT_TRUE(r.status.success());
    EXPECT_EQ(r.out.size(), 3u * 1024 * 1024);
    // Complete means that the end of the stream was reached, not that every byte was kept: cat
    // returns 8 MiB, 3 MiB are stored and the other 5 MiB are read and dropped.
    EXPECT_TRUE(r.out_complete && r.err_complete);
    EXPECT_FALSE(r.timed_out);
}

TEST(CaptureChild, LargeOutputOnBothStreamsArrivesWholeAndInOrder) {
    runtime::Runtime rt;
    // Numbered lines in writes of many sizes, both streams at once, past the
    // cap on one of them: any byte lost, doubled or out of place shows.
    const std::string program =
        "import os\n"
        "for i in range(60000):\n"
        "    os.write(1, b'%06d out ' % i + b'o' * (i % 97) + b'\\n')\n"
        "    if i % 7 == 0: os.write(2, b'%06d err\\n' % i)\n";
    std::string out, err;
    for (int i = 0; i < 60000; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%06d", i);
        out += std::string(head) + " out " + std::string(static_cast<std::size_t>(i % 97), 'o') + "\n";
        if (i % 7 == 0) err += std::string(head) + " err\n";
    }
    // Guards the test itself: 60000 lines of 12 bytes plus 0 to 96 letters make 3,598,839 bytes,
    // above the cap of 3,145,728. Were it smaller, the cap would go untested.
    ASSERT_GT(out.size(), 3u * 1024 * 1024);
    auto r = capture(rt, {"python3", "-c", program}, {.cap = 3 * 1024 * 1024, .deadline = 120s});
    EXPECT_TRUE(r.status.success());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(r.out == out.substr(0, 3 * 1024 * 1024)) << "stdout differs, " << r.out.size() << " bytes";
    EXPECT_TRUE(r.err == err) << "stderr differs, " << r.err.size() << " bytes";
    EXPECT_TRUE(r.out_complete && r.err_complete);
}

TEST(CaptureChild, ProgramThatStopsReadingIsNoFailure) {
    runtime::Runtime rt;
    // head exits after five bytes while most of the 4 MiB is still unwritten, so the write meets a
    // closed pipe. That must count as the end of input, not as an error.
    auto r = capture(rt, {"head", "-c", "5"}, {.input = std::string(4 * 1024 * 1024, 'x')});
    EXPECT_EQ(r.out, "xxxxx");
    EXPECT_TRUE(r.status.success());
}

TEST(CaptureChild, InputEndsAtOnceWithoutInput) {
    runtime::Runtime rt;
    // cat returns only at end of input, so "done" appears only if stdin is closed although no
    // input was given.
    auto r = capture(rt, {"sh", "-c", "cat; echo done >&2; exit 3"}, {});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "done\n");
    EXPECT_EQ(r.status.code(), 3);
}

TEST(CaptureChild, DeadlineKillsTheGroupAndKeepsEarlierOutput) {
    runtime::Runtime rt;
    auto r = capture(rt, {"sh", "-c", "echo start; sleep 1000 & echo $!; sleep 1000"}, {.deadline = 300ms});
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.status.success());
    ASSERT_TRUE(r.out.starts_with("start\n")) << r.out;
    EXPECT_TRUE(r.out_complete);  // the background sleep died with the group and closed the pipe
    // "start\n" is six characters long, so the background pid begins at offset 6.
    const pid_t background = static_cast<pid_t>(std::stol(r.out.substr(6)));
    EXPECT_TRUE(velquor::testing::eventually([&] { return velquor::testing::process_gone(background); }));
}

TEST(CaptureChild, LeftoversOfAProgramThatEndedAreKilled) {
    runtime::Runtime rt;
    auto r = capture(rt, {"sh", "-c", "sleep 1000 & echo $!"}, {.deadline = 20s});
    // The shell ends at once but its sleep still holds stdout. No timeout here shows that the pipe
    // closed because the group was killed, not because the 20 s deadline struck.
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.status.success());
    EXPECT_TRUE(r.out_complete);
    const pid_t background = static_cast<pid_t>(std::stol(r.out));
    EXPECT_TRUE(velquor::testing::eventually([&] { return velquor::testing::process_gone(background); }));
}

TEST(CaptureChild, OutputHeldOpenElsewhereCountsAsIncomplete) {
    runtime::Runtime rt;
    // setsid takes the sleep out of the group; it keeps the pipe open.
    auto r = capture(rt, {"sh", "-c", "echo part; setsid sleep 3 & sleep 0.3; exit 0"}, {.drain_limit = 200ms});
    // The shell lingers 0.3 s so that setsid can leave the group before the group is ended. The
    // escaped sleep then holds stdout for well over the 200 ms drain limit, so the capture returns
    // what it has and marks it incomplete.
    EXPECT_TRUE(r.status.success());
    EXPECT_FALSE(r.out_complete);
    EXPECT_TRUE(r.out.starts_with("part"));
}

}  // namespace
