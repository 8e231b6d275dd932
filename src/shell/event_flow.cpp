#include "shell/event_flow.hpp"

namespace velquor::shell {

EventFlow::EventFlow(runtime::CancelToken stop, std::size_t bound, std::size_t event_bound)
    : bound_(bound),
      event_bound_(event_bound),
      stop_(std::move(stop)),
      on_stop_(stop_.on_cancel([this] { close(); })) {}

EventFlow::~EventFlow() { stop_.unregister(on_stop_); }

void EventFlow::taken(std::size_t bytes) noexcept {
    undelivered_.fetch_add(bytes);
    events_.fetch_add(1);
}

void EventFlow::delivered(std::size_t bytes) noexcept {
    const std::size_t bytes_before = undelivered_.fetch_sub(bytes);
    const std::size_t events_before = events_.fetch_sub(1);
    // A producer waits only at or above a bound: only a step below one can
    // free it.
    const bool bytes_freed = bytes_before >= bound_ && bytes_before - bytes < bound_;
    const bool event_freed = events_before >= event_bound_ && events_before - 1 < event_bound_;
    if (bytes_freed || event_freed) changed_.notify_all();
}

std::size_t EventFlow::bytes_free() const noexcept {
    if (closed_.load()) return bound_;
    const std::size_t now = undelivered_.load();
    return now < bound_ ? bound_ - now : 0;
}

bool EventFlow::has_room() const noexcept {
    return closed_.load() || (undelivered_.load() < bound_ && events_.load() < event_bound_);
}

runtime::Task<void> EventFlow::room() {
    struct Waiting {
        std::atomic<int>& count;
        explicit Waiting(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
        ~Waiting() { count.fetch_sub(1); }
    } waiting(waiting_);
    for (;;) {
        auto ticket = changed_.listen();
        if (has_room()) co_return;
        co_await changed_.wait(ticket);
    }
}

void EventFlow::close() noexcept {
    if (closed_.exchange(true)) return;
    changed_.notify_all();
}

}  // namespace velquor::shell
