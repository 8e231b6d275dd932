#pragma once
// The back-off after failed starts: how many failed in a row, and until
// when background starts are refused. Every operation takes the one lock
// for a few statements; no other lock is taken under it.
//
//   if (std::uint64_t left = backoff.wait_left_ms()) refuse(left);
//   backoff.count_failure(clock, backoff_delay_seconds);
//   backoff.reset();                                   // a start went well, or a person asked
#include <cstdint>
#include <mutex>
#include <optional>

#include "util/clock.hpp"
#include "util/deadline.hpp"

namespace velquor::ai_server {

class StartBackoff {
public:
    struct State {
        std::optional<Deadline> retry_after;  // background starts refused until it is reached
        std::uint32_t failures = 0;           // counted failures in a row
    };
    // The refusal after a count of failures in a row, in seconds; none for no refusal.
    using DelayOf = std::optional<std::uint64_t> (*)(std::uint32_t failures);

    void reset();
    // Counts one more failure; a delay for the new count refuses background
    // starts from now on `clock` (which must outlive the back-off) until it
    // has passed.
    void count_failure(const Clock& clock, DelayOf delay_seconds);
    // Milliseconds until background starts are allowed again; 0 when they are.
    std::uint64_t wait_left_ms() const;
    State state() const;

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace velquor::ai_server
