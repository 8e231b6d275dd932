#include "platform/process_start_time.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/process.hpp"

using namespace velquor::platform;
using namespace std::chrono_literals;
using std::chrono::system_clock;

std::int64_t ns_of(system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The start of a run is what a killed run's temporary files are compared
// with, so it is the moment the process was started, to within its clock
// tick (10 ms) and a little: not the boot's whole second, which is up to a
// second early.
TEST(ProcessStartTime, IsTheMomentTheProcessWasStarted) {
    const system_clock::time_point before = system_clock::now();
    Child child = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
    const system_clock::time_point after = system_clock::now();
    const auto started = process_started_at(child.pid());
    ASSERT_TRUE(started);
    EXPECT_GE(*started, before - 40ms) << "early by " << (before - *started) / 1ms << " ms";
    EXPECT_LE(*started, after + 5ms) << "late by " << (*started - after) / 1ms << " ms";

    child.kill();
    child.wait_blocking();
    EXPECT_FALSE(process_started_at(child.pid())) << "a process that has gone";
    const auto self = process_started_at(::getpid());
    ASSERT_TRUE(self);
    EXPECT_LT(std::chrono::abs(process_start_time() - *self), 5ms) << "this process's start is read the same way";
}

// The boot falls at some fraction of a second, which the start keeps: a boot
// time cut to whole seconds, or a clock read without its nanoseconds, moves
// every start by up to a second. The readings are chosen, so each case shows
// the fault on any machine.
TEST(ProcessStartTime, KeepsTheFractionOfTheBootsSecondAndOfTheTicks) {
    struct Case {
        const char* what;
        timespec real;
        timespec since_boot;
        std::uint64_t ticks;
        long hz;
        std::int64_t expected_ns;
    } cases[] = {
        {"a boot at half a second", {1000, 750'000'000}, {100, 250'000'000}, 0, 100, 900'500'000'000},
        {"a boot just before a whole second", {1000, 100'000'000}, {100, 100'000'001}, 0, 100, 899'999'999'999},
        {"the nanoseconds borrowed across a second", {1000, 100'000'000}, {100, 900'000'000}, 0, 100,
         899'200'000'000},
        {"ticks at 100 a second", {1000, 0}, {100, 0}, 1234, 100, 912'340'000'000},
        {"a tick that is not whole milliseconds", {1000, 0}, {100, 0}, 1, 300, 900'003'333'333},
        {"ten years of ticks", {400'000'000, 0}, {315'360'000, 0}, 31'536'000'000, 100, 400'000'000'000'000'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ns_of(started_at(c.real, c.since_boot, c.ticks, c.hz)), c.expected_ns) << c.what;
    }
}
