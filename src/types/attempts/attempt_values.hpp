#pragma once
// The texts an attempt record holds in its `status`, `end_reason`,
// `sync_state` and `flags`. Readers accept any text there; the operations
// compare with these byte for byte.
#include <string_view>

namespace velquor::types::attempts {

inline constexpr std::string_view kStatusStarted = "STARTED";
inline constexpr std::string_view kStatusEnded = "ENDED";

inline constexpr std::string_view kEndTimeUp = "TIME_UP";
inline constexpr std::string_view kEndSubmitted = "SUBMITTED";

inline constexpr std::string_view kSyncWaiting = "waiting";
inline constexpr std::string_view kSyncJudging = "judging";
inline constexpr std::string_view kSyncSynced = "synced";
inline constexpr std::string_view kSyncRefused = "refused";

inline constexpr std::string_view kFlagClockChanged = "CLOCK_CHANGED";
inline constexpr std::string_view kFlagClockBackWhileClosed = "CLOCK_BACK_WHILE_CLOSED";

// An answer key section of this source is marked from code submissions.
inline constexpr std::string_view kSourceCode = "CODE";
// A section of this marking type deducts for wrong answers.
inline constexpr std::string_view kMarkingNegative = "NEGATIVE";

inline constexpr std::string_view kSingleChoice = "SINGLE_CHOICE";
inline constexpr std::string_view kMultipleChoice = "MULTIPLE_CHOICE";

}  // namespace velquor::types::attempts
