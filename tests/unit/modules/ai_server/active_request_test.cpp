// One chat question's cancel is one token: the waits and the HTTP requests
// that watch it see a cancel made before them, during them, or never.
#include "modules/ai_server/active_request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/cancelled.hpp"
#include "runtime/runtime.hpp"
#include "runtime/with_timeout.hpp"

namespace {

using namespace std::chrono_literals;
using velquor::ai_server::ActiveRequest;
namespace rt_ = velquor::runtime;

TEST(ActiveRequest, ACancelReachesWaitsAndWatchersWhetherMadeBeforeOrDuringThem) {
    rt_::Runtime rt;
    {
        ActiveRequest q;
        q.cancel();
        EXPECT_TRUE(q.cancelled());
        EXPECT_TRUE(rt.block_on_for(rt_::cancelled(q.token()), 5s));  // a wait that starts later ends at once
        std::atomic<int> calls{0};
        q.token().on_cancel([&] { ++calls; });  // as an HTTP request started later does
        EXPECT_EQ(calls.load(), 1);
    }
    {
        ActiveRequest q;
        std::atomic<int> calls{0};
        q.token().on_cancel([&] { ++calls; });
        std::thread canceller([&] {
            std::this_thread::sleep_for(20ms);
            q.cancel();
            q.cancel();
        });
        EXPECT_TRUE(rt.block_on_for(rt_::cancelled(q.token()), 5s));
        canceller.join();
        EXPECT_TRUE(q.cancelled());
        EXPECT_EQ(calls.load(), 1);
    }
    {
        ActiveRequest q;
        EXPECT_FALSE(q.cancelled());
        EXPECT_FALSE(rt.block_on(rt_::with_timeout(rt_::cancelled(q.token()), 30ms)));
    }
}

}  // namespace
