#pragma once
// Time in milliseconds, passed in so tests can move it by hand.
#include <cstdint>

namespace velquor {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
    virtual std::uint64_t wall_ms() const = 0;
    // Milliseconds on a clock that never goes back; its zero is arbitrary.
    virtual std::uint64_t monotonic_ms() const = 0;
};

class SystemClock final : public Clock {
public:
    std::uint64_t wall_ms() const override;
    std::uint64_t monotonic_ms() const override;
};

// The process-wide system clock.
const Clock& system_clock();

}  // namespace velquor
