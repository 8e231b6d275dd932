#pragma once
// An attempt's time limit and the 15 seconds of grace after it, in
// milliseconds of elapsed test time.
#include <cstdint>
#include <optional>

#include "types/attempts/local_attempt.hpp"

namespace velquor::offline_attempts {

inline constexpr std::uint64_t kMinuteMs = 60'000;
inline constexpr std::uint64_t kGraceMs = 15'000;

// given_minutes × 60,000; none without a limit (given_minutes 0).
std::optional<std::uint64_t> time_limit_ms(const types::attempts::LocalAttempt& a);
// The limit plus the grace: answers and submissions up to it (inclusive)
// count. None without a limit.
std::optional<std::uint64_t> deadline_ms(const types::attempts::LocalAttempt& a);
// elapsed_ms is beyond the deadline.
bool past_grace(const types::attempts::LocalAttempt& a);
// The limit less elapsed_ms, not below 0; none without a limit.
std::optional<std::uint64_t> remaining_ms(const types::attempts::LocalAttempt& a);

}  // namespace velquor::offline_attempts
