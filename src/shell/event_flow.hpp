#pragma once
// Paces one producer of events (a program's output pump) to the front end:
// the door counts the bytes it has taken but the page has not yet, and the
// producer waits for room before it reads more, so a program that writes
// faster than the page takes its output blocks on its own write, as it would
// in a terminal. Nothing is dropped: the producer only waits.
//
//   auto flow = std::make_shared<shell::EventFlow>(app.exit_token());
//   for (;;) {
//       if (!flow->has_room()) co_await flow->room();
//       ... read the pipe ...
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
    // What may wait for the page per producer: a few dozen output events.
    static constexpr std::size_t kDefaultBound = 256 * 1024;

    // `stop` (the app's exit) closes the flow too.
    explicit EventFlow(runtime::CancelToken stop = {}, std::size_t bound = kDefaultBound);
    ~EventFlow();
    EventFlow(const EventFlow&) = delete;
    EventFlow& operator=(const EventFlow&) = delete;

    // The door, from any thread: bytes handed on, and bytes the page took
    // (or that can no longer reach it).
    void taken(std::size_t bytes) noexcept;
    void delivered(std::size_t bytes) noexcept;
    std::size_t undelivered() const noexcept { return undelivered_.load(); }

    // Fewer than the bound undelivered, or closed.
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
    std::atomic<std::size_t> undelivered_{0};
    std::atomic<int> waiting_{0};
    std::atomic<bool> closed_{false};
    runtime::Notify changed_;
    runtime::CancelToken stop_;
    runtime::CancelToken::Registration on_stop_;
};

}  // namespace velquor::shell
