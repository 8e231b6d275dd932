#include "shell/event_flow.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "util/manual_clock.hpp"

namespace {

using namespace velquor;
using shell::EventFlow;

// Small marks, easy to reach from a test: stop at 100 bytes or 3 events,
// go on at 20 bytes and 1 event.
constexpr EventFlow::Marks kMarks{
    .high_bytes = 100, .low_bytes = 20, .high_events = 3, .low_events = 1, .smallest_event = 10, .slow_event_ms = 0};

// The producers' waits run on a context the test turns by hand: a producer
// woken by the page goes on only at the test's poll(), so what others do
// in between is the test's choice, never the scheduler's.
class Producers {
public:
    struct Wait {
        bool done = false;
        bool aborted = false;
        asio::cancellation_signal cancel;
    };

    // Starts a wait for a turn and runs it as far as it goes now.
    std::shared_ptr<Wait> take_turn(const std::shared_ptr<EventFlow>& flow) {
        auto wait = std::make_shared<Wait>();
        asio::co_spawn(ctx_, [flow]() -> runtime::Task<void> { co_await flow->take_turn(); },
                       asio::bind_cancellation_slot(wait->cancel.slot(), [wait](std::exception_ptr e) {
                           wait->done = true;
                           wait->aborted = e != nullptr;
                       }));
        poll();
        return wait;
    }
    void cut_short(Wait& wait) {
        wait.cancel.emit(asio::cancellation_type::terminal);
        poll();
    }
    void poll() { ctx_.poll(); }

private:
    asio::io_context ctx_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ctx_);
};

std::shared_ptr<EventFlow> flow_of(const std::shared_ptr<EventFlow::Page>& page, runtime::CancelToken stop = {}) {
    return std::make_shared<EventFlow>(std::move(stop), page);
}

// A turn's event sent and counted, as the door does.
void send(EventFlow& flow, std::size_t bytes) {
    ASSERT_TRUE(flow.try_take_turn());
    flow.taken(bytes);
}

// At either high mark the page's producers stop, and they go on only once
// the page has run both counts down to the low marks: one byte or event
// above them still holds them.
TEST(EventFlow, ProducersStopAtTheHighMarkAndGoOnAtTheLowOne) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sent;       // events, in bytes
        std::vector<std::size_t> ran_above;  // what the page runs, still above a low mark
        std::size_t last;                    // the one that reaches it
    } cases[] = {
        {"bytes", {60, 40}, {60, 19}, 1},  // 100 -> 21 -> 20
        {"events", {1, 1, 1}, {1}, 1},     // 3 -> 2 -> 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = EventFlow::page(kMarks);
        auto a = flow_of(page), b = flow_of(page);
        for (std::size_t bytes : c.sent) send(*a, bytes);
        EXPECT_FALSE(a->try_take_turn());
        EXPECT_FALSE(b->try_take_turn());
        for (std::size_t bytes : c.ran_above) a->delivered(bytes);
        EXPECT_FALSE(b->try_take_turn());
        a->delivered(c.last);
        EXPECT_TRUE(b->try_take_turn());
    }
}

// A turn holds what the high mark leaves, at most the largest event, and
// that room counts as sent: turns taken at once never hold more between
// them than the mark, and a turn given up gives its room back.
TEST(EventFlow, ATurnHoldsTheRoomItsEventMayUse) {
    auto page = EventFlow::page(kMarks);
    auto a = flow_of(page), b = flow_of(page);
    EXPECT_EQ(a->event_room(), 0u);  // no turn
    send(*a, 30);
    ASSERT_TRUE(b->try_take_turn());
    EXPECT_EQ(b->event_room(), 70u);
    // b's room is taken: a waits although only 30 bytes are on their way.
    EXPECT_FALSE(a->try_take_turn());
    b->pass_turn();
    EXPECT_EQ(b->event_room(), 0u);
    a->delivered(30);
    ASSERT_TRUE(a->try_take_turn());
    EXPECT_EQ(a->event_room(), 100u);

    auto big = std::make_shared<EventFlow>();
    ASSERT_TRUE(big->try_take_turn());
    EXPECT_EQ(big->event_room(), EventFlow::kLargestEvent);
}

// The page makes room while a producer waits for a turn, and before the
// waiting one has run again another producer asks: the turn is the waiting
// one's, and the other one gets one only after it.
TEST(EventFlow, ATurnThePageFreesGoesToTheProducerWaitingForIt) {
    Producers producers;
    auto page = EventFlow::page(kMarks);
    auto a = flow_of(page), b = flow_of(page), c = flow_of(page);
    send(*a, 100);
    auto waiting = producers.take_turn(b);
    ASSERT_FALSE(waiting->done);
    ASSERT_TRUE(b->waiting());

    a->delivered(100);  // b is woken, but has not run yet
    EXPECT_FALSE(c->try_take_turn());
    EXPECT_FALSE(a->try_take_turn());
    producers.poll();
    ASSERT_TRUE(waiting->done);
    EXPECT_FALSE(waiting->aborted);
    EXPECT_TRUE(b->try_take_turn());  // held
    b->taken(10);
    EXPECT_TRUE(c->try_take_turn());
}

// Producers in line: the first one's wait is cut short. Its place goes to
// the next, who gets the turn the page frees; a wait cut short holds no
// turn and leaves nothing counted.
TEST(EventFlow, AWaitCutShortLeavesItsPlaceInLineToTheNext) {
    Producers producers;
    auto page = EventFlow::page(kMarks);
    auto a = flow_of(page), b = flow_of(page), c = flow_of(page);
    send(*a, 100);
    auto first = producers.take_turn(b);
    auto second = producers.take_turn(c);
    ASSERT_TRUE(b->waiting() && c->waiting());

    producers.cut_short(*first);
    ASSERT_TRUE(first->done);
    EXPECT_TRUE(first->aborted);
    EXPECT_FALSE(b->waiting());
    a->delivered(100);
    producers.poll();
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(second->aborted);
    EXPECT_EQ(c->event_room(), 100u);
}

// Each way out of a wait for a turn: the page runs its backlog down, the
// producer's flow is closed, the app exits. Above the low mark the wait
// goes on.
TEST(EventFlow, AWaitForATurnEndsWhenThePageCatchesUpOrTheFlowCloses) {
    struct Case {
        const char* name;
        std::function<void(EventFlow&, runtime::CancelToken&)> let_out;
    } cases[] = {
        {"page caught up", [](EventFlow& f, runtime::CancelToken&) { f.delivered(30); }},
        {"closed", [](EventFlow& f, runtime::CancelToken&) { f.close(); }},
        {"app exit", [](EventFlow&, runtime::CancelToken& exit) { exit.cancel(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Producers producers;
        runtime::CancelToken exit;
        auto flow = std::make_shared<EventFlow>(exit, kMarks);
        send(*flow, 100);
        flow->taken(0);  // past the mark: the door counts what it is given
        auto wait = producers.take_turn(flow);
        ASSERT_TRUE(flow->waiting());
        flow->delivered(70);
        producers.poll();
        EXPECT_FALSE(wait->done);
        c.let_out(*flow, exit);
        producers.poll();
        EXPECT_TRUE(wait->done);
        EXPECT_FALSE(wait->aborted);
        EXPECT_FALSE(flow->waiting());
    }
}

// A producer that stops for its program gives its turn up: the page's room
// is the others' meanwhile.
TEST(EventFlow, AProducerWaitingForItsProgramHoldsNoTurn) {
    Producers producers;
    auto page = EventFlow::page(kMarks);
    auto quiet = flow_of(page), c = flow_of(page);
    ASSERT_TRUE(quiet->try_take_turn());  // all the room
    auto wait = producers.take_turn(c);
    EXPECT_FALSE(wait->done);
    quiet->pass_turn();
    producers.poll();
    EXPECT_TRUE(wait->done);
    EXPECT_EQ(c->event_room(), 100u);
}

// A page run by hand: every event of the turn's room, the page taking
// what `cost` says over it on the injected clock.
class PacedPage {
public:
    explicit PacedPage(std::function<std::uint64_t(std::size_t)> cost) : cost_(std::move(cost)) {}

    // One event as large as the turn's room, run; the room it had.
    std::size_t run_one() {
        EXPECT_TRUE(flow_->try_take_turn());
        const std::size_t room = flow_->event_room();
        flow_->taken(room);
        clock_.advance_ms(cost_(room));
        flow_->delivered(room);
        return room;
    }
    std::vector<std::size_t> run(int events) {
        std::vector<std::size_t> rooms;
        for (int i = 0; i < events; ++i) rooms.push_back(run_one());
        return rooms;
    }
    void set_cost(std::function<std::uint64_t(std::size_t)> cost) { cost_ = std::move(cost); }
    EventFlow& flow() { return *flow_; }
    ManualClock& clock() { return clock_; }

private:
    ManualClock clock_;
    std::shared_ptr<EventFlow::Page> page_ = EventFlow::page(EventFlow::kDefaultMarks, clock_);
    std::shared_ptr<EventFlow> flow_ = flow_of(page_);
    std::function<std::uint64_t(std::size_t)> cost_;
};

constexpr std::size_t kKiB = 1024;
std::uint64_t per_kib(std::size_t bytes, double ms) { return static_cast<std::uint64_t>(ms * bytes / kKiB); }

// What one event carries follows what its bytes cost the page, not what
// every event costs it. Each page starts where a page slow per byte left
// the events, at the smallest, and runs 30 events of the room it is given:
// a page that takes 150 ms over any event gets the largest events (fewer
// events cost it less), one quick over each event too, and one whose time
// rises with the bytes the events whose bytes cost it within 50 ms, or
// within what every event costs it where that is more.
TEST(EventFlow, WhatAnEventCarriesFollowsWhatItsBytesCostThePage) {
    const std::size_t largest = EventFlow::kLargestEvent, smallest = EventFlow::kDefaultMarks.smallest_event;
    struct Case {
        const char* name;
        std::function<std::uint64_t(std::size_t)> cost;
        std::size_t settles_at;  // the room of each of the last events, at most one probe apart
    } cases[] = {
        {"150 ms whatever it carries", [](std::size_t) { return 150; }, largest},
        {"150 ms, a little more with each byte", [](std::size_t b) { return 150 + per_kib(b, 0.2); }, largest},
        {"quick", [](std::size_t b) { return 2 + per_kib(b, 0.1); }, largest},
        {"2.5 ms a KiB", [](std::size_t b) { return per_kib(b, 2.5); }, 16 * kKiB},
        // Its bytes may cost as much as every event does.
        {"100 ms and 2.5 ms a KiB", [](std::size_t b) { return 100 + per_kib(b, 2.5); }, 32 * kKiB},
        {"200 ms and 10 ms a KiB", [](std::size_t b) { return 200 + per_kib(b, 10); }, 16 * kKiB},
        {"10 ms a KiB", [](std::size_t b) { return per_kib(b, 10); }, smallest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacedPage page([](std::size_t b) { return per_kib(b, 20); });
        page.run(6);
        ASSERT_EQ(page.run_one(), smallest);
        page.set_cost(c.cost);
        const std::vector<std::size_t> rooms = page.run(30);
        // The last ones: all at the size, but for a probe of half of it.
        std::size_t at_size = 0, probes = 0;
        for (std::size_t i = rooms.size() - 10; i < rooms.size(); ++i) {
            at_size += rooms[i] == c.settles_at;
            probes += rooms[i] == c.settles_at / 2 || rooms[i] == c.settles_at * 2;
        }
        EXPECT_GE(at_size, 8u) << ::testing::PrintToString(rooms);
        EXPECT_EQ(at_size + probes, 10u) << ::testing::PrintToString(rooms);
    }
}

// The page took long over its last event: one event is on its way at a
// time, so what comes next (an answer) waits behind that one alone; once
// it runs an event quickly again, three may be on their way.
TEST(EventFlow, AfterASlowEventOneEventIsOnItsWayAtATime) {
    ManualClock clock;
    auto page = EventFlow::page(EventFlow::kDefaultMarks, clock);
    auto a = flow_of(page), b = flow_of(page);
    // Events that can be sent before the page runs one, after it ran one
    // in `ms`.
    auto on_their_way_after = [&](std::uint64_t ms) {
        send(*a, 100);
        clock.advance_ms(ms);
        a->delivered(100);
        std::size_t sent = 0;
        for (EventFlow* f : {a.get(), b.get(), a.get(), b.get()}) {
            if (!f->try_take_turn()) break;
            f->taken(100);
            ++sent;
        }
        for (std::size_t i = 0; i < sent; ++i) a->delivered(100);  // quickly, no time passes
        return sent;
    };
    EXPECT_EQ(on_their_way_after(10), 3u);
    EXPECT_EQ(on_their_way_after(51), 1u);
    EXPECT_EQ(on_their_way_after(1000), 1u);
    EXPECT_EQ(on_their_way_after(50), 3u);  // within the budget

    // One slow event on its way: no other producer gets a turn, however
    // little it carries, until the page has run it.
    send(*a, 100);
    clock.advance_ms(200);
    a->delivered(100);
    send(*a, 10);
    EXPECT_FALSE(b->try_take_turn());
    EXPECT_TRUE(a->page_busy());
    clock.advance_ms(200);
    a->delivered(10);
    EXPECT_TRUE(b->try_take_turn());
    // Nothing on its way, but the page is slow: a terminal gathers its
    // lines rather than sending one an event.
    EXPECT_TRUE(b->page_busy());
}

TEST(EventFlow, AFlowMadeAfterTheExitNeverHoldsItsProducer) {
    runtime::CancelToken exit;
    exit.cancel();
    EventFlow flow(exit, kMarks);
    flow.taken(1000);
    EXPECT_TRUE(flow.closed());
    EXPECT_TRUE(flow.try_take_turn());
    EXPECT_EQ(flow.event_room(), EventFlow::kLargestEvent);
}

}  // namespace
