#include "shell/event_flow.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "runtime/notify.hpp"

namespace velquor::shell {

class EventFlow::Page {
public:
    Page(std::size_t bytes_bound, std::size_t events_bound) : bound(bytes_bound), event_bound(events_bound) {}

    bool fits() const { return events < event_bound && bytes < bound; }

    const std::size_t bound;
    const std::size_t event_bound;
    std::mutex mutex;
    // On their way to the page, and one event for each turn held.
    std::size_t bytes = 0;
    std::size_t events = 0;
    // The producers waiting for room, in the order they came.
    std::deque<const EventFlow*> turns;
    runtime::Notify changed;
};

std::shared_ptr<EventFlow::Page> EventFlow::page(std::size_t bound, std::size_t event_bound) {
    return std::make_shared<Page>(bound, event_bound);
}

EventFlow::EventFlow(runtime::CancelToken stop, std::size_t bound, std::size_t event_bound)
    : EventFlow(std::move(stop), page(bound, event_bound)) {}

EventFlow::EventFlow(runtime::CancelToken stop, std::shared_ptr<Page> page)
    : page_(std::move(page)), stop_(std::move(stop)), on_stop_(stop_.on_cancel([this] { close(); })) {}

EventFlow::~EventFlow() {
    stop_.unregister(on_stop_);
    leave_turns();
}

void EventFlow::taken(std::size_t bytes) noexcept {
    undelivered_.fetch_add(bytes);
    events_.fetch_add(1);
    std::lock_guard lock(page_->mutex);
    // A held turn is an event counted already.
    if (turn_) turn_ = false;
    else ++page_->events;
    page_->bytes += bytes;
}

void EventFlow::delivered(std::size_t bytes) noexcept {
    undelivered_.fetch_sub(bytes);
    events_.fetch_sub(1);
    {
        std::lock_guard lock(page_->mutex);
        page_->bytes -= std::min(bytes, page_->bytes);
        if (page_->events > 0) --page_->events;
    }
    page_->changed.notify_all();
}

std::size_t EventFlow::bytes_free() const noexcept {
    if (closed_.load()) return page_->bound;
    std::lock_guard lock(page_->mutex);
    return page_->bytes < page_->bound ? page_->bound - page_->bytes : 0;
}

bool EventFlow::has_room() noexcept {
    if (closed_.load()) return true;
    std::lock_guard lock(page_->mutex);
    if (turn_) return true;
    Page& p = *page_;
    // Room that others wait for is theirs first.
    const bool first = p.turns.empty() || p.turns.front() == this;
    if (!first || !p.fits()) return false;
    if (!p.turns.empty()) p.turns.pop_front();
    turn_ = true;
    ++p.events;
    return true;
}

runtime::Task<void> EventFlow::room() {
    struct Waiting {
        EventFlow& flow;
        explicit Waiting(EventFlow& f) : flow(f) { flow.waiting_.fetch_add(1); }
        // A wait cut short leaves its place in the line to the next.
        ~Waiting() {
            {
                std::lock_guard lock(flow.page_->mutex);
                std::erase(flow.page_->turns, &flow);
            }
            flow.page_->changed.notify_all();
            flow.waiting_.fetch_sub(1);
        }
    } waiting(*this);
    for (;;) {
        auto ticket = page_->changed.listen();
        if (has_room()) break;
        {
            std::lock_guard lock(page_->mutex);
            if (std::find(page_->turns.begin(), page_->turns.end(), this) == page_->turns.end())
                page_->turns.push_back(this);
        }
        co_await page_->changed.wait(ticket);
    }
    // The room left may be the next one's.
}

void EventFlow::pass() noexcept {
    {
        std::lock_guard lock(page_->mutex);
        if (!turn_) return;
        turn_ = false;
        --page_->events;
    }
    page_->changed.notify_all();
}

void EventFlow::leave_turns() noexcept {
    {
        std::lock_guard lock(page_->mutex);
        if (turn_) --page_->events;
        turn_ = false;
        std::erase(page_->turns, this);
    }
    page_->changed.notify_all();
}

void EventFlow::close() noexcept {
    if (closed_.exchange(true)) return;
    leave_turns();
}

}  // namespace velquor::shell
