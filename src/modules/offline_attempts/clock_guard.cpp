/*
 * Keeps elapsed_ms from a per-run anchor: the first tick of an attempt adds the closed time by the
 * wall clock and sets the anchor, and later ticks measure from it by the monotonic clock. The wall
 * clock is then only compared, to flag jumps.
 */
#include "modules/offline_attempts/clock_guard.hpp"

#include <algorithm>
#include <limits>

#include "types/attempts/attempt_values.hpp"

namespace velquor::offline_attempts {

using types::attempts::LocalAttempt;

namespace {

// Stored records can hold any 64-bit value, so the arithmetic saturates
// instead of overflowing.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    // Addition overflows only when both operands share a sign, so b's sign tells which end was
    // passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return std::numeric_limits<std::uint64_t>::max();
}

std::int64_t as_signed(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

void add_attempt_flag(LocalAttempt& attempt, std::string_view flag) {
    if (std::find(attempt.flags.begin(), attempt.flags.end(), flag) == attempt.flags.end())
        attempt.flags.emplace_back(flag);
}

bool tick_attempt_clock(AnchorMap& anchors, LocalAttempt& attempt, std::int64_t wall_clock_ms,
                        std::uint64_t monotonic_ms) {
    if (attempt.status != types::attempts::kStatusStarted) return false;
    const std::int64_t w = wall_clock_ms;
    const std::uint64_t m = monotonic_ms;

    auto found = anchors.find(attempt.id);
    if (found != anchors.end()) {
        ClockAnchor& a = found->second;
        const std::uint64_t d = since(m, a.mono_ms);
        // Computed from the anchor, not added to the record, so a reloaded record with an older
        // elapsed_ms loses nothing: anchor 60,000 plus 3,000 ms gives 63,000.
        attempt.elapsed_ms = sat_add(a.elapsed_ms, d);
        attempt.last_wall_ms = w;
        // Measured from the anchor, so small differences add up across ticks until they pass the
        // tolerance.
        const std::int64_t drift = sat_sub(w, sat_add(a.wall_ms, as_signed(d)));
        if (drift > kDriftToleranceMs || drift < -kDriftToleranceMs) {
            add_attempt_flag(attempt, types::attempts::kFlagClockChanged);
            // Absorbs the jump so that the next tick does not report it again; mono_ms and
            // elapsed_ms stay, so the test time is unaffected.
            a.wall_ms = sat_add(a.wall_ms, drift);
            a.saved_mono_ms = m;
            return true;
        }
        if (since(m, a.saved_mono_ms) >= kSaveIntervalMs) {
            a.saved_mono_ms = m;
            return true;
        }
        return false;
    }

    // First meeting in this run: the time the app was closed counts, a clock
    // set back never takes time away.
    const std::int64_t diff = sat_sub(w, attempt.last_wall_ms);
    if (diff > 0) attempt.elapsed_ms = sat_add(attempt.elapsed_ms, static_cast<std::uint64_t>(diff));
    attempt.last_wall_ms = w;
    if (diff < 0) add_attempt_flag(attempt, types::attempts::kFlagClockBackWhileClosed);
    // Must follow the update above, since later ticks build on this elapsed_ms.
    anchors.insert_or_assign(attempt.id, ClockAnchor{m, attempt.elapsed_ms, w, m});
    return true;
}

}  // namespace velquor::offline_attempts
