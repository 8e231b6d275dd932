#pragma once
// A clock that only moves when told to; safe to move from one thread while
// others read it.
#include <atomic>
#include <cstdint>

#include "util/clock.hpp"

namespace velquor {

class ManualClock final : public Clock {
public:
    explicit ManualClock(std::uint64_t wall_ms = 0, std::uint64_t monotonic_ms = 0)
        : wall_(wall_ms), monotonic_(monotonic_ms) {}

    std::uint64_t wall_ms() const override { return wall_.load(); }
    std::uint64_t monotonic_ms() const override { return monotonic_.load(); }

    // Moves both clocks forward together, as real time does.
    void advance_ms(std::uint64_t ms) {
        wall_ += ms;
        monotonic_ += ms;
    }
    // Sets the wall clock alone, as a user changing the system time does.
    void set_wall_ms(std::uint64_t ms) { wall_ = ms; }
    void set_monotonic_ms(std::uint64_t ms) { monotonic_ = ms; }

private:
    std::atomic<std::uint64_t> wall_;
    std::atomic<std::uint64_t> monotonic_;
};

}  // namespace velquor
