#pragma once
// The clock guard: keeps a running attempt's elapsed_ms honest against clock
// changes. Within one run of the app elapsed time follows the monotonic clock
// only; the first time an attempt is met in a run, the wall-clock time since
// its last_wall_ms (never less than 0) is added for the time the app was
// closed. Jumps of the wall clock are recorded as flags on the attempt.
//
//   bool save_now = tick_attempt_clock(anchors, attempt, wall_ms, mono_ms);
//
// Callers hold the engine's lock (attempt_engine.hpp) and take both
// readings, wall clock first, right before the tick.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "types/attempts/local_attempt.hpp"

namespace velquor::offline_attempts {

// Wall and monotonic readings may disagree by this much before the wall
// clock counts as changed.
inline constexpr std::int64_t kDriftToleranceMs = 30'000;
// Ticks alone ask for a save at most this often.
inline constexpr std::uint64_t kSaveIntervalMs = 5'000;

// One attempt's point of reference in this run.
struct ClockAnchor {
    std::uint64_t mono_ms = 0;        // monotonic reading when set
    std::uint64_t elapsed_ms = 0;     // the attempt's elapsed time then
    std::int64_t wall_ms = 0;         // wall reading belonging to mono_ms
    std::uint64_t saved_mono_ms = 0;  // monotonic reading of the last save asked for

    friend bool operator==(const ClockAnchor&, const ClockAnchor&) = default;
};

// Attempt id -> anchor; lives for the run only.
using AnchorMap = std::unordered_map<std::string, ClockAnchor>;

// Appends the flag unless an equal text is already there.
void add_attempt_flag(types::attempts::LocalAttempt& attempt, std::string_view flag);

// Brings elapsed_ms, last_wall_ms and flags up to date and stores the
// attempt's new anchor. True when the caller must save the attempt now.
// Does nothing and answers false unless status is "STARTED".
bool tick_attempt_clock(AnchorMap& anchors, types::attempts::LocalAttempt& attempt, std::int64_t wall_clock_ms,
                        std::uint64_t monotonic_ms);

}  // namespace velquor::offline_attempts
