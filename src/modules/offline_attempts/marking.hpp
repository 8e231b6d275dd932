#pragma once
// Local marking of an attempt against its answer key: one mark per question,
// choice questions compared with the key, coding questions counted by the
// verdicts attached to the learner's submissions, negative marking where the
// key asks for it. Only what was given up to the deadline (limit plus 15 s
// of grace) counts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/attempts/answer_key.hpp"
#include "types/attempts/local_attempt.hpp"
#include "types/attempts/score_records.hpp"

namespace velquor::offline_attempts {

// The pieces between the commas, in order, empty pieces included; nothing
// trimmed. "A,,B," -> {"A", "", "B", ""}.
std::vector<std::string_view> split_choice_list(std::string_view answered);

// Whether the answer is right for a question of that type: SINGLE_CHOICE
// equals one right text; MULTIPLE_CHOICE's comma pieces, sorted, equal the
// sorted right texts; any other type, and an empty answer, never.
bool answer_matches_key(std::string_view type, const types::attempts::PackedTexts& correct,
                        std::string_view answered);

// Empty, or nothing but Unicode white space.
bool is_blank_answer(std::string_view text);

// The submissions of that section and question, in stored order, whose at_ms
// is at most the deadline (all of them without one).
std::vector<const types::attempts::LocalCodeSubmission*> submissions_for_question(
    const std::vector<types::attempts::LocalCodeSubmission>& submissions, std::string_view section_id,
    std::string_view question_id, std::optional<std::uint64_t> deadline_ms);

// The score of the attempt as it stands, against the key.
types::attempts::AttemptScore mark_attempt(const types::attempts::LocalAttempt& attempt,
                                           const types::attempts::AnswerKey& key);

}  // namespace velquor::offline_attempts
