#pragma once
// Time in milliseconds, passed in so tests can move it by hand. Timers take
// the clock too (runtime::sleep, runtime::with_timeout): on a clock moved by
// hand they end when it is moved past their time, never by real time.
#include <cstdint>
#include <functional>
#include <memory>

namespace velquor {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
    virtual std::uint64_t wall_ms() const = 0;
    // Milliseconds on a clock that never goes back; its zero is arbitrary.
    virtual std::uint64_t monotonic_ms() const = 0;

    // Registered while it lives.
    class Watch {
    public:
        virtual ~Watch() = default;
    };
    // False for a clock moved by hand: timers on it wait for its moves,
    // not for real time.
    virtual bool moves_by_itself() const { return true; }
    // For timers on a clock moved by hand: `moved` is called after each
    // move, from the thread that moved it, until the watch is destroyed.
    // Null for a clock that moves by itself.
    virtual std::unique_ptr<Watch> watch(std::function<void()> moved) const;
};

class SystemClock final : public Clock {
public:
    std::uint64_t wall_ms() const override;
    std::uint64_t monotonic_ms() const override;
};

// The process-wide system clock.
const Clock& system_clock();

}  // namespace velquor
