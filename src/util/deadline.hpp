#pragma once
// The moment a limit ends, on the clock it is measured on (the app's, which
// a test moves by hand). The clock must outlive the deadline. A wait for it
// goes through runtime::sleep(clock, left()) or with_timeout(..., clock), so
// that a clock moved by hand ends the wait when it passes the moment.
//
//   const Deadline deadline = Deadline::in(clock, timings.health_limit);
//   while (!deadline.reached()) { ...; co_await runtime::sleep(clock, deadline.left()); }
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "util/clock.hpp"

namespace velquor {

class Deadline {
public:
    // `limit` from now on `clock` (a negative limit is now).
    static Deadline in(const Clock& clock, std::chrono::milliseconds limit) {
        return from(clock, clock.monotonic_ms(), limit);
    }
    // `limit` from `start_ms`, a reading of the clock's monotonic time.
    static Deadline from(const Clock& clock, std::uint64_t start_ms, std::chrono::milliseconds limit) {
        return Deadline(clock, start_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(limit.count(), 0)));
    }

    // The clock has come to the moment.
    bool reached() const { return clock_->monotonic_ms() >= at_ms_; }
    // The time until the moment is reached; zero once it is.
    std::chrono::milliseconds left() const {
        const std::uint64_t now = clock_->monotonic_ms();
        return std::chrono::milliseconds(now >= at_ms_ ? 0 : static_cast<std::int64_t>(at_ms_ - now));
    }
    // The moment, on the clock's monotonic time.
    std::uint64_t at_ms() const { return at_ms_; }
    const Clock& clock() const { return *clock_; }

private:
    Deadline(const Clock& clock, std::uint64_t at_ms) : clock_(&clock), at_ms_(at_ms) {}

    const Clock* clock_;  // a pointer, so that a deadline can be assigned
    std::uint64_t at_ms_;
};

}  // namespace velquor
