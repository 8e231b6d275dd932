#pragma once
// Paces one producer of events (a program's output pump) to the front end:
// the door counts the events, and their bytes, that it has taken but the
// page has not run yet, and the producer waits for room before it reads
// more, so a program that writes faster than the page takes its output
// blocks on its own write, as it would in a terminal. Nothing is dropped:
// the producer only waits. The bound on events keeps what a command's answer
// waits behind short however slowly the page runs each event; a producer
// that had to wait sends everything that gathered meanwhile as one event.
//
//   auto flow = std::make_shared<shell::EventFlow>(app.exit_token());
//   for (;;) {
//       if (!flow->has_room()) co_await flow->room();
//       ... read the pipe, at most flow->bytes_free() when it had to wait ...
//       sink.emit_paced("process-output", payload, flow);
//   }
//   flow->close();       // terminate: the producer is never held again
//
// A door that delivers before emit returns (the headless door writes its
// line) counts nothing, so its producers never wait here.
#include <atomic>
#include <cstddef>

#include "runtime/cancel_token.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"

namespace velquor::shell {

class EventFlow {
public:
    // What may wait for the page per producer: a few output events, and no
    // more bytes than a page that takes time over each one runs at once
    // (a page's work grows with an event's text too).
    static constexpr std::size_t kDefaultBound = 64 * 1024;
    static constexpr std::size_t kDefaultEventBound = 3;

    // `stop` (the app's exit) closes the flow too.
    explicit EventFlow(runtime::CancelToken stop = {}, std::size_t bound = kDefaultBound,
                       std::size_t event_bound = kDefaultEventBound);
    ~EventFlow();
    EventFlow(const EventFlow&) = delete;
    EventFlow& operator=(const EventFlow&) = delete;

    // The door, from any thread, once per event: an event of `bytes` handed
    // on, and one the page ran (or that can no longer reach it).
    void taken(std::size_t bytes) noexcept;
    void delivered(std::size_t bytes) noexcept;
    std::size_t undelivered() const noexcept { return undelivered_.load(); }
    std::size_t events_undelivered() const noexcept { return events_.load(); }
    // How many bytes more the page may be given before the bound (0 past
    // it); once closed, the whole bound: a producer sends no more at once.
    std::size_t bytes_free() const noexcept;

    // Fewer than both bounds undelivered, or closed.
    bool has_room() const noexcept;
    // Returns once has_room(); an asio cancellation ends it with
    // operation_aborted.
    runtime::Task<void> room();
    // A producer is inside room() now.
    bool waiting() const noexcept { return waiting_.load() > 0; }

    // From any thread, once or more: every wait ends, none starts again.
    void close() noexcept;
    bool closed() const noexcept { return closed_.load(); }

private:
    const std::size_t bound_;
    const std::size_t event_bound_;
    std::atomic<std::size_t> undelivered_{0};
    std::atomic<std::size_t> events_{0};
    std::atomic<int> waiting_{0};
    std::atomic<bool> closed_{false};
    runtime::Notify changed_;
    runtime::CancelToken stop_;
    runtime::CancelToken::Registration on_stop_;
};

}  // namespace velquor::shell
