#pragma once
// Attempt records and answer keys in the learner's vault: attempts under
// "local_attempts" by attempt id, keys under "answer_keys" by placement id.
// Beside the attempts, under keys starting "open_", a guide to the started
// ones by placement (attempt_store.cpp), kept by save_attempt.
// Callers hold the engine's lock. Failures throw velquor::Error with the
// learner's text; the vault's own texts pass through unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/offline_vault/offline_vault.hpp"
#include "types/attempts/answer_key.hpp"
#include "types/attempts/local_attempt.hpp"

namespace velquor::offline_attempts {

// "That attempt isn't on this computer." when there is no such item,
// "Offline data on this computer is damaged." when it does not read (the
// reading error itself is dropped).
types::attempts::LocalAttempt load_attempt(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                           std::string_view attempt_id);

// Replaces the item named by the attempt's id with its compact JSON text.
void save_attempt(offline_vault::OfflineVault& vault, std::int64_t user_id,
                  const types::attempts::LocalAttempt& attempt);

// The started attempt of the placement, found without opening the others;
// nothing when there is none (or it does not load: logged as in a listing).
std::optional<types::attempts::LocalAttempt> find_open_attempt(offline_vault::OfflineVault& vault,
                                                               std::int64_t user_id,
                                                               const std::string& placement_id);
// Every started attempt that loads, in ascending id order, likewise.
std::vector<types::attempts::LocalAttempt> open_attempt_records(offline_vault::OfflineVault& vault,
                                                                std::int64_t user_id);

// Every readable attempt, in ascending id order. An item that does not load
// is left out with the warning "[offline attempts] left out {key}: {error}".
std::vector<types::attempts::LocalAttempt> list_attempt_records(offline_vault::OfflineVault& vault,
                                                                std::int64_t user_id);

// The key stored for the attempt's placement, only when its version_hash
// equals the attempt's byte for byte. Never fails: a key that cannot be read
// is logged as "[offline attempts] a stored key can't be read: {e}".
std::optional<types::attempts::AnswerKey> load_answer_key(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                                          const types::attempts::LocalAttempt& attempt);

}  // namespace velquor::offline_attempts
