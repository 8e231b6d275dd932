#pragma once
// Paces the producers of events (programs' and terminals' output pumps) to
// the front end's page: the door counts the events, and their bytes, that it
// has taken but the page has not run yet, and a producer waits for a turn
// before it reads more, so a program that writes faster than the page takes
// its output blocks on its own write, as it would in a terminal. Nothing is
// dropped: the producer only waits.
//
// Every producer of one page shares one count (EventFlow::Page): however
// many floods run, a command's answer waits behind that one bound. The count
// has two marks: at the high one the page's producers stop, and they go on
// only once the page has run its backlog down to the low one. Meanwhile the
// output gathers in the programs' pipes, and goes out in a few large events:
// a page that keeps up gets what is there as it comes, a slow one fewer,
// larger events, never more at once than the high mark.
//
// Producers that wait take their turns first come first served; a producer
// holding a turn has one event counted until it sends, or gives the turn up
// with pass_turn() before it waits for its program.
//
//   auto flow = sink.new_flow(app.exit_token());
//   for (;;) {
//       if (!flow->try_take_turn()) co_await flow->take_turn();
//       ... what is in the pipe now, at most flow->event_room() bytes ...
//       ... nothing there: flow->pass_turn(), then wait for the program ...
//       sink.emit_paced("process-output", payload, flow);
//   }
//   flow->close();       // the app's exit: the producer is never held again
//
// A door that delivers before emit returns (the headless door writes its
// line) counts nothing, so its producers never wait here.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/cancel_token.hpp"
#include "runtime/task.hpp"
#include "util/clock.hpp"

namespace velquor::shell {

// The page's marks, all its producers together. At a high mark the page's
// producers stop; they go on once it has run what is on its way down to the
// low marks, so what gathered meanwhile goes in large events.
//
// The marks follow the page's pace (slow_event_ms is the budget of the
// page's time over one event). What one event carries, and so the marks of
// bytes, grows while the page runs each event within the budget, and for a
// page slow over every event whatever it carries (one that lays out a long
// text again each time) up to high_bytes as well: fewer events cost it less.
// It shrinks, down to smallest_event, only when a bigger event costs the
// page more than the budget for its bytes alone (shell/detail/event_pace).
// After an event the page took longer than the budget over, one event is on
// its way at a time, so an answer, which waits behind what is on its way,
// waits for about one event. slow_event_ms 0: the marks as given.
struct FlowMarks {
    std::size_t high_bytes = 64 * 1024;
    std::size_t low_bytes = 16 * 1024;
    std::size_t high_events = 3;
    std::size_t low_events = 1;
    std::size_t smallest_event = 8 * 1024;
    std::uint64_t slow_event_ms = 50;
};

class EventFlow {
public:
    using Marks = FlowMarks;
    static constexpr Marks kDefaultMarks{};
    // For a door that has delivered each event when emit returns: nothing is
    // ever on its way, and an event carries one read of a pipe.
    static constexpr Marks kDeliveredAtOnce{
        .high_bytes = 8192, .low_bytes = 2048, .smallest_event = 8192, .slow_event_ms = 0};
    // The most one event carries, however fast the page.
    static constexpr std::size_t kLargestEvent = kDefaultMarks.high_bytes;

    class Page;
    // A count for the producers of one page to share; `clock` times how
    // long the page takes over each event.
    static std::shared_ptr<Page> page(Marks marks = kDefaultMarks, const Clock& clock = system_clock());

    // `stop` (the app's exit) closes the flow too. Without a page given, the
    // flow has a page of its own.
    explicit EventFlow(runtime::CancelToken stop = {}, Marks marks = kDefaultMarks);
    EventFlow(runtime::CancelToken stop, std::shared_ptr<Page> page);
    ~EventFlow();
    EventFlow(const EventFlow&) = delete;
    EventFlow& operator=(const EventFlow&) = delete;

    // The door, from any thread, once per event: an event of `bytes` handed
    // on (it uses the producer's turn), and one the page ran (or that can
    // no longer reach it).
    void taken(std::size_t bytes) noexcept;
    void delivered(std::size_t bytes) noexcept;
    // This producer's events and bytes on their way.
    std::size_t undelivered() const noexcept { return undelivered_.load(); }
    std::size_t events_undelivered() const noexcept { return events_.load(); }
    // How many bytes the event of the turn held may carry: what the high
    // mark left when the turn was taken, at most what the page's pace gives
    // one event (0 without a turn); once closed, kLargestEvent.
    std::size_t event_room() const noexcept;
    // Something of any producer of the page is on its way to it, or the
    // page took long over the last event it ran.
    bool page_busy() const noexcept;

    // Takes a turn if the page has room for one more event and nobody waits
    // ahead; true too when this producer holds a turn already (it keeps it
    // until it sends or passes), or when the flow is closed.
    bool try_take_turn() noexcept;
    // Waits in line for a turn; an asio cancellation ends the wait with
    // operation_aborted, and its place in the line goes to the next.
    runtime::Task<void> take_turn();
    // Gives up a turn not used: the producer waits for its program now.
    void pass_turn() noexcept;
    // A producer is inside take_turn() now.
    bool waiting() const noexcept { return waiting_.load() > 0; }

    // From any thread, once or more: every wait ends, none starts again.
    void close() noexcept;
    bool closed() const noexcept { return closed_.load(); }

private:
    void leave_turns() noexcept;
    void give_back_turn() noexcept;  // under the page's lock, with a turn held

    std::shared_ptr<Page> page_;
    std::atomic<std::size_t> undelivered_{0};
    std::atomic<std::size_t> events_{0};
    std::atomic<int> waiting_{0};
    std::atomic<bool> closed_{false};
    // Under the page's lock: a turn held, and the bytes it may carry.
    bool turn_ = false;
    std::size_t turn_bytes_ = 0;
    runtime::CancelToken stop_;
    runtime::CancelToken::Registration on_stop_;
};

}  // namespace velquor::shell
