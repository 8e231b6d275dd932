#include "shell/event_flow.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "runtime/notify.hpp"
#include "shell/detail/event_pace.hpp"

namespace velquor::shell {

class EventFlow::Page {
public:
    Page(Marks m, const Clock& c)
        : marks(m), clock(c), pace(m.smallest_event, m.high_bytes, m.slow_event_ms) {}

    // The bytes a turn holds count as sent: producers holding turns at once
    // never read more between them than the high mark leaves.
    std::size_t counted_bytes() const { return bytes + reserved; }
    // After a change of what is on its way: at either high mark the
    // producers stop; they go on once both counts are down to the low marks.
    void update() {
        if (in_flight >= high_events() || bytes >= high_bytes()) stopped = true;
        else if (in_flight <= low_events() && bytes <= low_bytes()) stopped = false;
    }
    // The marks of bytes follow what one event carries. Without a pace to
    // follow, the marks as they are.
    std::size_t high_bytes() const { return slow_event_ms() ? pace.event_size() : marks.high_bytes; }
    std::size_t low_bytes() const { return high_bytes() * marks.low_bytes / marks.high_bytes; }
    // After an event the page took long over, one event at a time: what
    // waits for the page, an answer among it, waits behind that one alone.
    bool slow() const { return slow_event_ms() && pace.slow(); }
    std::size_t high_events() const { return slow() ? 1 : marks.high_events; }
    std::size_t low_events() const { return slow() ? 0 : marks.low_events; }
    // A new turn, an event about to be sent, fits beside what is on its way
    // and the turns held.
    bool fits() const {
        return !stopped && in_flight + turns_held < high_events() && counted_bytes() < high_bytes();
    }
    // The bytes a new turn may carry.
    std::size_t room() const {
        const std::size_t used = counted_bytes();
        return used < high_bytes() ? high_bytes() - used : 0;
    }
    std::uint64_t slow_event_ms() const { return marks.slow_event_ms; }
    // An event on its way from now.
    void sent() {
        if (slow_event_ms()) since.push_back(clock.monotonic_ms());
    }
    // The page ran the oldest event on its way, of `ran_bytes`: the time it
    // took over it, from when it had run the one before or got this one,
    // whichever came later, sets what the next events carry and how many
    // may be on their way.
    void ran(std::size_t ran_bytes) {
        if (!slow_event_ms() || since.empty()) return;
        const std::uint64_t now = clock.monotonic_ms();
        const std::uint64_t took = now - std::min(now, std::max(since.front(), last_ran));
        since.pop_front();
        last_ran = now;
        pace.ran(ran_bytes, took);
    }

    const Marks marks;
    const Clock& clock;
    std::mutex mutex;
    detail::EventPace pace;  // what one event may carry now
    std::deque<std::uint64_t> since;  // when each event on its way was sent
    std::uint64_t last_ran = 0;
    std::size_t bytes = 0;      // on their way to the page
    std::size_t reserved = 0;   // held by turns
    std::size_t in_flight = 0;  // events on their way to the page
    std::size_t turns_held = 0;
    bool stopped = false;
    // The producers waiting for a turn, in the order they came.
    std::deque<const EventFlow*> line;
    runtime::Notify changed;
};

std::shared_ptr<EventFlow::Page> EventFlow::page(Marks marks, const Clock& clock) {
    return std::make_shared<Page>(marks, clock);
}

EventFlow::EventFlow(runtime::CancelToken stop, Marks marks) : EventFlow(std::move(stop), page(marks)) {}

EventFlow::EventFlow(runtime::CancelToken stop, std::shared_ptr<Page> page)
    : page_(std::move(page)), stop_(std::move(stop)), on_stop_(stop_.on_cancel([this] { close(); })) {}

EventFlow::~EventFlow() {
    stop_.unregister(on_stop_);
    leave_turns();
}

void EventFlow::taken(std::size_t bytes) noexcept {
    undelivered_.fetch_add(bytes);
    events_.fetch_add(1);
    bool held = false;
    {
        std::lock_guard lock(page_->mutex);
        Page& p = *page_;
        held = turn_;
        if (turn_) {
            turn_ = false;
            --p.turns_held;
            p.reserved -= turn_bytes_;
            turn_bytes_ = 0;
        }
        ++p.in_flight;
        p.bytes += bytes;
        p.sent();
        p.update();
    }
    // The room the turn held and its event did not use is free again.
    if (held) page_->changed.notify_all();
}

void EventFlow::delivered(std::size_t bytes) noexcept {
    undelivered_.fetch_sub(bytes);
    events_.fetch_sub(1);
    {
        std::lock_guard lock(page_->mutex);
        Page& p = *page_;
        p.bytes -= std::min(bytes, p.bytes);
        if (p.in_flight > 0) --p.in_flight;
        p.ran(bytes);
        p.update();
    }
    page_->changed.notify_all();
}

std::size_t EventFlow::event_room() const noexcept {
    if (closed_.load()) return kLargestEvent;
    std::lock_guard lock(page_->mutex);
    return turn_bytes_;
}

bool EventFlow::page_busy() const noexcept {
    std::lock_guard lock(page_->mutex);
    return page_->in_flight > 0 || page_->slow();
}

bool EventFlow::try_take_turn() noexcept {
    if (closed_.load()) return true;
    std::lock_guard lock(page_->mutex);
    if (turn_) return true;
    Page& p = *page_;
    // A turn that others wait for is theirs first.
    const bool first = p.line.empty() || p.line.front() == this;
    if (!first || !p.fits()) return false;
    if (!p.line.empty()) p.line.pop_front();
    turn_ = true;
    turn_bytes_ = p.room();
    ++p.turns_held;
    p.reserved += turn_bytes_;
    return true;
}

runtime::Task<void> EventFlow::take_turn() {
    struct Waiting {
        EventFlow& flow;
        explicit Waiting(EventFlow& f) : flow(f) { flow.waiting_.fetch_add(1); }
        // A wait cut short leaves its place in the line to the next.
        ~Waiting() {
            {
                std::lock_guard lock(flow.page_->mutex);
                std::erase(flow.page_->line, &flow);
            }
            flow.page_->changed.notify_all();
            flow.waiting_.fetch_sub(1);
        }
    } waiting(*this);
    for (;;) {
        auto ticket = page_->changed.listen();
        if (try_take_turn()) break;
        {
            std::lock_guard lock(page_->mutex);
            if (std::find(page_->line.begin(), page_->line.end(), this) == page_->line.end())
                page_->line.push_back(this);
        }
        co_await page_->changed.wait(ticket);
    }
    // The room left may be the next one's.
}

void EventFlow::pass_turn() noexcept {
    {
        std::lock_guard lock(page_->mutex);
        if (!turn_) return;
        give_back_turn();
    }
    page_->changed.notify_all();
}

void EventFlow::leave_turns() noexcept {
    {
        std::lock_guard lock(page_->mutex);
        if (turn_) give_back_turn();
        std::erase(page_->line, this);
    }
    page_->changed.notify_all();
}

void EventFlow::give_back_turn() noexcept {
    Page& p = *page_;
    turn_ = false;
    --p.turns_held;
    p.reserved -= turn_bytes_;
    turn_bytes_ = 0;
}

void EventFlow::close() noexcept {
    if (closed_.exchange(true)) return;
    leave_turns();
}

}  // namespace velquor::shell
