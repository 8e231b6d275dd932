#pragma once
// Paces the producers of events (programs' and terminals' output pumps) to
// the front end's page: the door counts the events, and their bytes, that it
// has taken but the page has not run yet, and a producer waits for room
// before it reads more, so a program that writes faster than the page takes
// its output blocks on its own write, as it would in a terminal. Nothing is
// dropped: the producer only waits.
//
// Every producer of one page shares one bound (EventFlow::Page): however
// many floods run, a command's answer waits behind that one bound of events.
// Producers that wait for room take it in turn, first come first served, and
// one that gets room holds a turn (one event) until it sends, or gives the
// turn up with pass() before it waits for its program.
//
//   auto flow = sink.new_flow(app.exit_token());
//   for (;;) {
//       if (!flow->has_room()) co_await flow->room();
//       ... what is in the pipe now, at most flow->bytes_free() when it had to wait ...
//       ... nothing there: flow->pass(), then wait for the program ...
//       sink.emit_paced("process-output", payload, flow);
//   }
//   flow->close();       // the app's exit: the producer is never held again
//
// A door that delivers before emit returns (the headless door writes its
// line) counts nothing, so its producers never wait here.
#include <atomic>
#include <cstddef>
#include <memory>

#include "runtime/cancel_token.hpp"
#include "runtime/task.hpp"

namespace velquor::shell {

class EventFlow {
public:
    // What may wait for one page, all its producers together: a few output
    // events, and about one read of a pipe in bytes. A slow page's wait grows
    // with the events, a page's work and memory with their text: the page
    // takes output no faster than it runs these.
    static constexpr std::size_t kDefaultBound = 8 * 1024;
    static constexpr std::size_t kDefaultEventBound = 3;

    class Page;
    // A bound for the producers of one page to share.
    static std::shared_ptr<Page> page(std::size_t bound = kDefaultBound,
                                      std::size_t event_bound = kDefaultEventBound);

    // `stop` (the app's exit) closes the flow too. Without a page given, the
    // flow has a page of its own with these bounds.
    explicit EventFlow(runtime::CancelToken stop = {}, std::size_t bound = kDefaultBound,
                       std::size_t event_bound = kDefaultEventBound);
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
    // How many bytes more the page may be given before the bound (0 past
    // it); once closed, the whole bound: a producer sends no more at once.
    std::size_t bytes_free() const noexcept;

    // True when the producer may send one event now: it holds a turn (and
    // keeps it until it sends or passes), or it is closed. False while the
    // page is at a bound or others wait ahead for their turn.
    bool has_room() noexcept;
    // Returns once has_room(); an asio cancellation ends it with
    // operation_aborted.
    runtime::Task<void> room();
    // Gives up a turn not used: the producer waits for its program now.
    void pass() noexcept;
    // A producer is inside room() now.
    bool waiting() const noexcept { return waiting_.load() > 0; }

    // From any thread, once or more: every wait ends, none starts again.
    void close() noexcept;
    bool closed() const noexcept { return closed_.load(); }

private:
    void leave_turns() noexcept;

    std::shared_ptr<Page> page_;
    std::atomic<std::size_t> undelivered_{0};
    std::atomic<std::size_t> events_{0};
    std::atomic<int> waiting_{0};
    std::atomic<bool> closed_{false};
    bool turn_ = false;  // under the page's lock
    runtime::CancelToken stop_;
    runtime::CancelToken::Registration on_stop_;
};

}  // namespace velquor::shell
