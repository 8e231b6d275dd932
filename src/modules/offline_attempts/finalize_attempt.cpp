/*
 * Closes an attempt in memory, scores it again if a key can be loaded, then saves it.
 */
#include "modules/offline_attempts/finalize_attempt.hpp"

#include "modules/offline_attempts/attempt_store.hpp"
#include "modules/offline_attempts/attempt_time.hpp"
#include "modules/offline_attempts/marking.hpp"
#include "types/attempts/attempt_values.hpp"

namespace velquor::offline_attempts {

using types::attempts::LocalAttempt;

std::string_view end_reason_for(const LocalAttempt& attempt) {
    const auto limit = time_limit_ms(attempt);
    // A limit of 60,000 ms with 60,000 elapsed is time up, with 59,999 it is submitted; without a
    // limit the answer is submitted.
    return limit && attempt.elapsed_ms >= *limit ? types::attempts::kEndTimeUp : types::attempts::kEndSubmitted;
}

void finalize_attempt(offline_vault::OfflineVault& vault, std::int64_t user_id, LocalAttempt& attempt,
                      std::optional<std::vector<std::string>> marked) {
    attempt.status = types::attempts::kStatusEnded;
    attempt.end_reason = std::string(end_reason_for(attempt));
    if (marked) attempt.marked = std::move(*marked);
    const auto key = load_answer_key(vault, user_id, attempt);
    if (key) attempt.result = mark_attempt(attempt, *key);
    else attempt.result.reset();  // a score from an earlier ending is dropped
    // Raised before the save so that the stored record carries the new number.
    attempt.revision += 1;
    save_attempt(vault, user_id, attempt);
}

}  // namespace velquor::offline_attempts
