#include "platform/process_start_time.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "platform/process.hpp"

using namespace velquor::platform;
using namespace std::chrono_literals;
using std::chrono::system_clock;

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
