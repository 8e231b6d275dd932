#pragma once
// Ending an attempt: status "ENDED", the end reason, the learner's marked
// list, the local score against the stored key of the same version (none
// without one), one more revision, then a save.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/offline_vault/offline_vault.hpp"
#include "types/attempts/local_attempt.hpp"

namespace velquor::offline_attempts {

// "TIME_UP" when the attempt has a limit and elapsed_ms has reached it (the
// grace plays no part), else "SUBMITTED".
std::string_view end_reason_for(const types::attempts::LocalAttempt& attempt);

// The caller holds the engine's lock, has ticked the attempt and checked it
// is "STARTED". A given `marked` replaces the stored list. Throws the save's
// error; the in-memory attempt then already holds the new values.
void finalize_attempt(offline_vault::OfflineVault& vault, std::int64_t user_id,
                      types::attempts::LocalAttempt& attempt,
                      std::optional<std::vector<std::string>> marked = std::nullopt);

}  // namespace velquor::offline_attempts
