#pragma once
// The books of synchronisation with the school's server, which the front
// end talks to: which attempts are due, the record handed out for one, how
// the server's outcome is written back, and putting a refused attempt back
// in the queue. Each operation holds the engine's lock from start to end.
//
// Due: "judging" always; "waiting" while revision differs from
// synced_revision; "synced" and "refused" never.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/offline_attempts/attempt_engine.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "types/attempts/attempt_state.hpp"
#include "types/attempts/command_args.hpp"
#include "types/attempts/local_attempt.hpp"
#include "types/attempts/outgoing_attempt.hpp"

namespace velquor::offline_attempts {

// The due attempts in ascending id, clocks brought up to date.
std::vector<types::attempts::OutgoingAttempt> outgoing_attempts(AttemptEngine& engine,
                                                                offline_vault::OfflineVault& vault,
                                                                std::int64_t user_id);

// Any stored attempt, due or not.
types::attempts::OutgoingAttempt attempt_sync_item(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                                   std::int64_t user_id, std::string_view attempt_id);

// Writes the outcome into the record (not ticked) and answers its state.
types::attempts::AttemptState apply_sync_outcome(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                                 std::int64_t user_id, std::string_view attempt_id,
                                                 const types::attempts::SyncOutcome& outcome);

// A refused attempt becomes due again from the start; others are left as
// they are (and not written).
void retry_attempt_sync(AttemptEngine& engine, offline_vault::OfflineVault& vault, std::int64_t user_id,
                        std::string_view attempt_id);

types::attempts::OutgoingAttempt build_outgoing_attempt(const types::attempts::LocalAttempt& attempt);

// Milliseconds since 1970 as RFC 3339 in UTC: "1970-01-01T00:00:00+00:00",
// with ".005" style milliseconds only when they are not 0. Years outside
// 0..9999 take a sign and at least four digits; instants beyond the calendar
// range (years -262144..262143) are written as 0.
std::string rfc3339_utc(std::int64_t ms);

}  // namespace velquor::offline_attempts
