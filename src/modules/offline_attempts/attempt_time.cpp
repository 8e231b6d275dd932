/*
 * Derives the limit, deadline and remaining time from given_minutes and elapsed_ms alone; an
 * attempt without a limit is never past grace.
 */
#include "modules/offline_attempts/attempt_time.hpp"

namespace velquor::offline_attempts {

std::optional<std::uint64_t> time_limit_ms(const types::attempts::LocalAttempt& a) {
    if (a.given_minutes == 0) return std::nullopt;
    return std::uint64_t{a.given_minutes} * kMinuteMs;  // at most about 2.6e14: no overflow
}

std::optional<std::uint64_t> deadline_ms(const types::attempts::LocalAttempt& a) {
    const auto limit = time_limit_ms(a);
    if (!limit) return std::nullopt;
    return *limit + kGraceMs;
}

bool past_grace(const types::attempts::LocalAttempt& a) {
    const auto deadline = deadline_ms(a);
    // Ten minutes give a deadline of 615,000: that value still counts, 615,001 is past.
    return deadline && a.elapsed_ms > *deadline;
}

std::optional<std::uint64_t> remaining_ms(const types::attempts::LocalAttempt& a) {
    const auto limit = time_limit_ms(a);
    if (!limit) return std::nullopt;
    // Compared first because the unsigned subtraction would wrap.
    return *limit >= a.elapsed_ms ? *limit - a.elapsed_ms : 0;
}

}  // namespace velquor::offline_attempts
