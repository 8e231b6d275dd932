/*
 * Checks the three ways a time-limited task can end: with its value, with nothing once the limit
 * passes, or with its own exception. Work and limit are set far apart, such as 1h against 30ms, so
 * the side that finishes first is not in doubt.
 */
#include "runtime/with_timeout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "runtime/runtime.hpp"
#include "runtime/sleep.hpp"

using namespace std::chrono_literals;
using velquor::runtime::Runtime;
using velquor::runtime::Task;
namespace rt_ = velquor::runtime;

namespace {

using Clock = std::chrono::steady_clock;

Task<int> value_after(std::chrono::milliseconds delay, int value) {
    co_await rt_::sleep(delay);
    co_return value;
}

Task<void> throw_after(std::chrono::milliseconds delay) {
    co_await rt_::sleep(delay);
    throw std::runtime_error("failed in time");
}

TEST(WithTimeout, GivesTheValueWhenInTimeElseNothing) {
    Runtime rt;
    struct Case {
        std::chrono::milliseconds work, limit;
        std::optional<int> expected;
    };
    // The first case ends after 1ms and yields 7; the second is cut off at 30ms and yields
    // nullopt, well before its hour is over.
    for (auto c : {Case{1ms, 5s, 7}, Case{1h, 30ms, std::nullopt}}) {
        auto start = Clock::now();
        EXPECT_EQ(rt.block_on(rt_::with_timeout(value_after(c.work, 7), c.limit)), c.expected);
        EXPECT_LT(Clock::now() - start, 5s) << "the timed-out task was not cancelled";
    }
}

TEST(WithTimeout, VoidTasksReportWhetherTheyFinished) {
    Runtime rt;
    EXPECT_TRUE(rt.block_on(rt_::with_timeout(rt_::sleep(1ms), 5s)));
    // A void task has no value to return, so false stands for the limit being reached.
    EXPECT_FALSE(rt.block_on(rt_::with_timeout(rt_::sleep(1h), 30ms)));
}

TEST(WithTimeout, AFailureBeforeTheLimitIsRethrown) {
    Runtime rt;
    auto start = Clock::now();
    EXPECT_THROW(rt.block_on(rt_::with_timeout(throw_after(1ms), 1h)), std::runtime_error);
    EXPECT_LT(Clock::now() - start, 5s) << "waited for the limit instead of the failure";
}

}  // namespace
