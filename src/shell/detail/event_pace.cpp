#include "shell/detail/event_pace.hpp"

#include <algorithm>

namespace velquor::shell::detail {
namespace {

bool sizes_apart(std::size_t a, std::size_t b) { return std::max(a, b) >= 2 * std::min(a, b); }

}  // namespace

EventPace::Costs EventPace::costs(const Ran& now) const {
    for (auto it = before_.rbegin(); it != before_.rend(); ++it) {
        if (!sizes_apart(it->bytes, now.bytes)) continue;
        const double added = static_cast<double>(now.took_ms) - static_cast<double>(it->took_ms);
        const double bytes = static_cast<double>(now.bytes) - static_cast<double>(it->bytes);
        // A bigger event that took less: its bytes cost nothing.
        const double per_byte = std::max(added / bytes, 0.0);
        const Ran& smaller = it->bytes < now.bytes ? *it : now;
        const double every = static_cast<double>(smaller.took_ms) - per_byte * static_cast<double>(smaller.bytes);
        return {per_byte, std::max(every, 0.0)};
    }
    return {-1, 0};
}

void EventPace::ran(std::size_t bytes, std::uint64_t took_ms) {
    const Ran now{bytes, took_ms};
    const Costs c = costs(now);
    slow_ = took_ms > budget_ms_;
    if (!slow_) {
        // A doubled event: this one's time and what its further bytes add.
        const double doubled = static_cast<double>(took_ms) +
                               std::max(c.per_byte, 0.0) * (2.0 * static_cast<double>(size_) - static_cast<double>(bytes));
        if (c.per_byte < 0 || doubled <= static_cast<double>(budget_ms_)) grow();
    } else if (c.per_byte >= 0) {
        // Where every event costs the page more than the budget, fewer
        // smaller events would hardly shorten the wait behind one: the
        // bytes may cost as much as the rest of the event.
        const double budget = std::max(static_cast<double>(budget_ms_), c.every_event);
        const double bytes_cost = c.per_byte * static_cast<double>(size_);
        if (bytes_cost > budget) shrink();
        else if (2 * bytes_cost <= budget) grow();
    } else if (2 * bytes >= size_) {
        // Another size tells what the bytes cost: a smaller one, or a
        // bigger one where none can be smaller.
        if (size_ > smallest_) shrink();
        else grow();
    }
    before_.push_back(now);
    if (before_.size() > kRemembered) before_.pop_front();
}

void EventPace::grow() noexcept { size_ = std::min(size_ * 2, largest_); }

void EventPace::shrink() noexcept { size_ = std::max(size_ / 2, smallest_); }

}  // namespace velquor::shell::detail
