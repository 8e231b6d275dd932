#include "shell/event_flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "fixtures/eventually.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using shell::EventFlow;

// Starts a task waiting for room; the future is ready once it returned.
std::future<void> wait_for_room(runtime::Runtime& rt, const std::shared_ptr<EventFlow>& flow) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    rt.spawn([flow, done]() -> runtime::Task<void> {
        co_await flow->room();
        done->set_value();
    });
    return future;
}

TEST(EventFlow, RoomIsUnderTheBoundOfWhatThePageHasNotTaken) {
    EventFlow flow({}, 100);
    EXPECT_TRUE(flow.has_room());
    flow.taken(60);
    flow.taken(39);
    EXPECT_TRUE(flow.has_room());
    flow.taken(1);
    EXPECT_FALSE(flow.has_room());
    EXPECT_EQ(flow.undelivered(), 100u);
    flow.delivered(1);
    EXPECT_TRUE(flow.has_room());
    EXPECT_EQ(flow.undelivered(), 99u);
}

// Each way out of a wait for room: the page takes something, the producer's
// flow is closed, the app exits.
TEST(EventFlow, AWaitForRoomEndsWhenThePageTakesOrTheFlowCloses) {
    struct Case {
        const char* name;
        std::function<void(EventFlow&, runtime::CancelToken&)> let_out;
    } cases[] = {
        {"delivered", [](EventFlow& f, runtime::CancelToken&) { f.delivered(20); }},
        {"closed", [](EventFlow& f, runtime::CancelToken&) { f.close(); }},
        {"app exit", [](EventFlow&, runtime::CancelToken& exit) { exit.cancel(); }},
    };
    runtime::Runtime rt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::CancelToken exit;
        auto flow = std::make_shared<EventFlow>(exit, 100);
        flow->taken(150);
        auto done = wait_for_room(rt, flow);
        // Until the task is inside room(): past that, only a change of the
        // flow can let it out.
        ASSERT_TRUE(velquor::testing::eventually([&] { return flow->waiting(); }));
        // Still above the bound after this much is taken: the wait goes on.
        flow->delivered(40);
        EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
        c.let_out(*flow, exit);
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(flow->waiting());
    }
    rt.shutdown();
}

TEST(EventFlow, AFlowMadeAfterTheExitNeverHoldsItsProducer) {
    runtime::CancelToken exit;
    exit.cancel();
    EventFlow flow(exit, 10);
    flow.taken(1000);
    EXPECT_TRUE(flow.closed());
    EXPECT_TRUE(flow.has_room());
}

}  // namespace
