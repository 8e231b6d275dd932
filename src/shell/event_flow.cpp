#include "shell/event_flow.hpp"

namespace velquor::shell {

EventFlow::EventFlow(runtime::CancelToken stop, std::size_t bound)
    : bound_(bound), stop_(std::move(stop)), on_stop_(stop_.on_cancel([this] { close(); })) {}

EventFlow::~EventFlow() { stop_.unregister(on_stop_); }

void EventFlow::taken(std::size_t bytes) noexcept { undelivered_.fetch_add(bytes); }

void EventFlow::delivered(std::size_t bytes) noexcept {
    const std::size_t before = undelivered_.fetch_sub(bytes);
    // A producer waits only at or above the bound: only a step below it can
    // free one.
    if (before >= bound_ && before - bytes < bound_) changed_.notify_all();
}

bool EventFlow::has_room() const noexcept { return closed_.load() || undelivered_.load() < bound_; }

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
