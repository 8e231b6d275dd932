#pragma once
// All of a learner's attempts at once, expiry of attempts left running past
// their time, and the review of an ended attempt against its key. Each body
// holds the engine's lock from start to end.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/offline_attempts/attempt_engine.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "types/attempts/answer_key.hpp"
#include "types/attempts/attempt_state.hpp"
#include "types/attempts/key_records.hpp"
#include "types/attempts/local_attempt.hpp"

namespace velquor::offline_attempts {

// Question id -> its review.
using ReviewMap = std::map<std::string, types::attempts::ReviewItem>;

// Every readable attempt, clocks brought up to date (and saved when the
// guard asks); the latest start first, equal starts by id, the greater first.
std::vector<types::attempts::AttemptState> list_attempts(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                                         std::int64_t user_id);

std::vector<types::attempts::AttemptState> attempt_state_views(std::vector<types::attempts::LocalAttempt> attempts);

// Ends every started attempt past its grace; the number ended.
std::uint64_t close_expired_attempts(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                     std::int64_t user_id);

// None for a started attempt or one without a stored key of its version.
std::optional<ReviewMap> review_attempt(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                        std::int64_t user_id, std::string_view attempt_id);

// One item per key question, its texts moved from the key; the first
// non-blank answer to the question, in answer-key order, decides
// `answered_correct`.
ReviewMap build_review_items(std::map<std::string, types::attempts::KeyQuestion> questions,
                             const std::map<std::string, types::attempts::LocalAnswer>& answers);

}  // namespace velquor::offline_attempts
