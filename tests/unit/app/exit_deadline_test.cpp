/*
 * Checks the time limit put on a process exit: once armed it ends a hanging process with the given
 * status, and destroying it calls it off.
 */
#include "app/exit_deadline.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velquor::app::ExitDeadline;

TEST(ExitDeadlineDeathTest, AnExitThatHangsEndsAtTheDeadlineWithItsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExitDeadline deadline;
            deadline.arm(200ms, 7);
            deadline.arm(1h, 9);  // the first limit stays
            for (;;) ::pause();
        },
        ::testing::ExitedWithCode(7), "the exit did not finish in time");
}

TEST(ExitDeadlineDeathTest, AnExitThatEndsInTimeKeepsItsOwnCourse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sleep outlasts the 300 ms limit after the inner scope has destroyed the deadline, so one
    // still armed would end the child with 7, not 0.
    EXPECT_EXIT(
        {
            { 
                ExitDeadline deadline;
                deadline.arm(300ms, 7);
            }
            std::this_thread::sleep_for(600ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
