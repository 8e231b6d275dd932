#pragma once
// Internal to EventFlow: what one event to a page may carry, judged from
// how long the page took over the events it ran.
//
// A page's time over an event is a part every event costs (a rendering
// page lays itself out again whatever was added) and a part its bytes add.
// Only the second depends on what an event carries, so only it is judged:
// a bigger event is worth it unless its bytes alone cost the page more than
// the budget (fewer events cost the page less in all). The time a byte adds is read from two events of different
// sizes: the event just run and the latest of the ones before it whose
// size is half or twice its own, or further apart.
//
// - An event run within the budget: what an event carries doubles, unless
//   the time bytes add says a doubled one would go over it.
// - One run over it: the bytes' part at the present size over the budget
//   halves it, within half of it doubles it; where what every event costs
//   is more than the budget, that is the budget of the bytes' part, as
//   more, smaller events would hardly shorten the wait behind one. With no
//   event of another size to compare with, a slow event of about the
//   present size halves it (or doubles the smallest), so the next one tells
//   what its bytes cost.
//
// Between `smallest` and `largest`, in steps of a factor of two.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace velquor::shell::detail {

class EventPace {
public:
    EventPace(std::size_t smallest, std::size_t largest, std::uint64_t budget_ms) noexcept
        : smallest_(smallest), largest_(largest), budget_ms_(budget_ms), size_(largest) {}

    // The page ran an event of `bytes` in `took_ms`.
    void ran(std::size_t bytes, std::uint64_t took_ms);
    // What the next events may carry.
    std::size_t event_size() const noexcept { return size_; }
    // The page's last event took it longer than the budget.
    bool slow() const noexcept { return slow_; }

    // How many of the events before it an event is compared with.
    static constexpr std::size_t kRemembered = 8;

private:
    struct Ran {
        std::size_t bytes;
        std::uint64_t took_ms;
    };
    // The time one more byte adds and the time every event costs, from
    // this event and an earlier one of another size; per_byte negative when
    // none is remembered.
    struct Costs {
        double per_byte;
        double every_event;
    };
    Costs costs(const Ran& now) const;
    void grow() noexcept;
    void shrink() noexcept;

    const std::size_t smallest_;
    const std::size_t largest_;
    const std::uint64_t budget_ms_;
    std::size_t size_;
    bool slow_ = false;
    std::deque<Ran> before_;  // the latest last
};

}  // namespace velquor::shell::detail
