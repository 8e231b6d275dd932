#pragma once
// The front end's commands for taking a placement test offline: begin or
// resume, state, answers, code drafts, code submissions and finish. Each
// body takes the engine's lock for its whole run (only the code-length
// checks come before it), loads the attempt from the vault, and writes it
// back before it returns. Failures throw velquor::Error with the learner's
// text; "ATTEMPT_ENDED" and "TIME_UP" are for the front end to act on.
//
//   AttemptState s = begin_attempt(engine, vault, user, input);
//   record_answer(engine, vault, user, s.attempt.id, "S1", "q1", "B");
//   AttemptState done = finish_attempt(engine, vault, user, s.attempt.id, {"q3"});
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/offline_attempts/attempt_engine.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "types/attempts/attempt_state.hpp"
#include "types/attempts/command_args.hpp"
#include "types/attempts/local_attempt.hpp"

namespace velquor::offline_attempts {

using offline_vault::OfflineVault;
using types::attempts::AttemptState;

// Longest draft or submission, in UTF-8 bytes.
inline constexpr std::size_t kMaxCodeBytes = 65'536;
// Submissions kept per question id, over all sections.
inline constexpr std::size_t kMaxSubmissionsPerQuestion = 5;

inline constexpr std::string_view kAttemptEnded = "ATTEMPT_ENDED";
inline constexpr std::string_view kTimeUp = "TIME_UP";
inline constexpr std::string_view kCodeTooLongToSave = "This code is too long to save.";
inline constexpr std::string_view kCodeTooLongToSubmit = "This code is too long to submit.";
inline constexpr std::string_view kCannotStart = "Could not start your test. Try again.";

// The record with its remaining time and whether it is past its grace.
AttemptState attempt_state_view(types::attempts::LocalAttempt attempt);

// Resumes the first started attempt of the same placement (ascending id);
// one past its grace is ended and a new attempt made instead.
AttemptState begin_attempt(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id,
                           const types::attempts::BeginAttempt& input);

AttemptState attempt_state(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id,
                           std::string_view attempt_id);

void record_answer(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id, std::string_view attempt_id,
                   std::string_view section_id, std::string_view question_id, std::string_view answered);

// Language -> code for the question.
std::map<std::string, std::string> code_drafts_for_question(AttemptEngine& engine, OfflineVault& vault,
                                                            std::int64_t user_id, std::string_view attempt_id,
                                                            std::string_view question_id);

// Stores nothing (and succeeds) once the attempt has ended.
void save_code_draft(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id, std::string_view attempt_id,
                     std::string_view question_id, std::string_view language, std::string_view code);

// The same question, language and code again only updates the verdict (when
// one is given).
void submit_code(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id, std::string_view attempt_id,
                 std::string_view section_id, std::string_view question_id, std::string_view language,
                 std::string_view code, std::optional<bool> verdict);

// Ends and marks a started attempt; an ended one is answered as it is.
AttemptState finish_attempt(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id,
                            std::string_view attempt_id, std::vector<std::string> marked);

// The drafts whose key starts with the prefix, the prefix cut off, in key order.
std::vector<std::pair<std::string, std::string>> drafts_with_prefix(
    const std::map<std::string, std::string>& code_drafts, std::string_view prefix);

}  // namespace velquor::offline_attempts
