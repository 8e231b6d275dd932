#include "shell/event_flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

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
    EXPECT_EQ(flow.bytes_free(), 1u);
    flow.taken(1);
    EXPECT_FALSE(flow.has_room());
    EXPECT_EQ(flow.undelivered(), 100u);
    EXPECT_EQ(flow.bytes_free(), 0u);
    flow.delivered(1);
    EXPECT_TRUE(flow.has_room());
    EXPECT_EQ(flow.undelivered(), 99u);
}

// However small the events, no more than a few wait for the page: what a
// command's answer waits behind stays short on a page slow per event.
TEST(EventFlow, RoomIsUnderTheBoundOfEventsThePageHasNotRun) {
    EventFlow flow({}, 1000, 3);
    flow.taken(1);
    flow.taken(1);
    EXPECT_TRUE(flow.has_room());
    flow.taken(1);
    EXPECT_FALSE(flow.has_room());
    EXPECT_EQ(flow.events_undelivered(), 3u);
    EXPECT_EQ(flow.bytes_free(), 997u);
    flow.delivered(1);
    EXPECT_TRUE(flow.has_room());
    EXPECT_EQ(flow.events_undelivered(), 2u);
}

// A writer held at exactly a bound goes on once the page takes the least it
// can: one byte of the bytes, one event of the events.
TEST(EventFlow, AWriterHeldAtExactlyTheBoundGoesOnWhenOneStepIsTaken) {
    struct Case {
        const char* name;
        std::size_t bytes, events;  // the bounds
        std::vector<std::size_t> fill;
    } cases[] = {
        {"bytes", 100, 10, {99, 1}},
        {"events", 1000, 3, {1, 1, 1}},
    };
    runtime::Runtime rt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto flow = std::make_shared<EventFlow>(runtime::CancelToken{}, c.bytes, c.events);
        for (std::size_t bytes : c.fill) flow->taken(bytes);
        ASSERT_FALSE(flow->has_room());
        auto done = wait_for_room(rt, flow);
        ASSERT_TRUE(velquor::testing::eventually([&] { return flow->waiting(); }));
        flow->delivered(1);
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    }
    rt.shutdown();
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
        auto flow = std::make_shared<EventFlow>(exit, 100, 3);
        flow->taken(100);
        flow->taken(30);
        flow->taken(20);
        auto done = wait_for_room(rt, flow);
        // Until the task is inside room(): past that, only a change of the
        // flow can let it out.
        ASSERT_TRUE(velquor::testing::eventually([&] { return flow->waiting(); }));
        // Under the bound of events, still above that of bytes: the wait
        // goes on.
        flow->delivered(40);
        EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
        c.let_out(*flow, exit);
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(flow->waiting());
    }
    rt.shutdown();
}

// The producers of one page share its bound and take the room in the order
// they came to wait for it: one that did not wait does not go ahead of those
// that do, and a turn given up goes to the next in line.
TEST(EventFlow, ProducersOfOnePageShareItsBoundAndTakeTheRoomInTurn) {
    runtime::Runtime rt;
    auto page = EventFlow::page(1000, 2);
    auto a = std::make_shared<EventFlow>(runtime::CancelToken{}, page);
    auto b = std::make_shared<EventFlow>(runtime::CancelToken{}, page);
    auto c = std::make_shared<EventFlow>(runtime::CancelToken{}, page);
    a->taken(1);
    a->taken(1);
    // The page's bound, though b and c sent nothing.
    ASSERT_FALSE(b->has_room());
    auto b_done = wait_for_room(rt, b);
    ASSERT_TRUE(velquor::testing::eventually([&] { return b->waiting(); }));
    auto c_done = wait_for_room(rt, c);
    ASSERT_TRUE(velquor::testing::eventually([&] { return c->waiting(); }));

    a->delivered(1);
    ASSERT_EQ(b_done.wait_for(10s), std::future_status::ready);
    // b holds the one event of room until it sends: c goes on waiting.
    EXPECT_EQ(c_done.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(a->has_room());
    b->pass();
    ASSERT_EQ(c_done.wait_for(10s), std::future_status::ready);
    // c's turn is used by its event; a waits its own turn again.
    c->taken(1);
    EXPECT_FALSE(a->has_room());
    c->delivered(1);
    EXPECT_TRUE(a->has_room());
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
