#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "runtime/sleep.hpp"
#include "util/error.hpp"

using namespace std::chrono_literals;
using velquor::runtime::Runtime;
using velquor::runtime::Task;

namespace {

Task<int> forty_two() {
    co_await velquor::runtime::sleep(1ms);
    co_return 42;
}

TEST(Runtime, BlockOnReturnsTheTaskValue) {
    Runtime rt;
    EXPECT_EQ(rt.block_on(forty_two()), 42);
}

TEST(Runtime, SpawnBlockingPropagatesAnException) {
    Runtime rt;
    auto task = [&]() -> Task<std::string> {
        auto text = co_await rt.spawn_blocking([]() -> std::string { throw std::runtime_error("disk on fire"); });
        co_return text;
    };
    EXPECT_THROW(
        {
            try {
                rt.block_on(task());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disk on fire");
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
