#pragma once
// One learner's attempt at an online test, with its marked answers. The JSON
// keys of the holder records are capitalised words (`TestAttemptOverview`,
// `UserEmail`, `Questions`); the members here are their snake_case forms.
#include <optional>
#include <string>
#include <vector>

#include "types/online_tests/question_records.hpp"
#include "types/online_tests/test_records.hpp"
#include "util/json/compact_value.hpp"

namespace velquor::types::online_tests {

struct TestAttemptOverview {
    std::string ta_id;
    std::string ta_test_id;
    json::CompactValue ta_user_id;
    bool ta_is_completed = false;
    bool ta_is_evaluated = false;
    json::CompactValue ta_alerts;
    std::string ta_started_at;
    std::string ta_continue_till;
    std::string ta_updated_at;
    json::CompactValue ta_obtained_marks;
    json::CompactValue ta_total_marks;
    json::CompactValue ta_total_questions;
    json::CompactValue ta_attempted_questions;
    json::CompactValue ta_correct_answers;
    json::CompactValue ta_total_time_taken;
    json::CompactValue ta_nth_attempt;
    std::optional<json::CompactValue> ta_old_attempt_id;  // never holds null

    friend bool operator==(const TestAttemptOverview&, const TestAttemptOverview&) = default;
};

struct OptionDTO {
    TestOption option;  // `Option`
    bool is_user_attempted = false;

    friend bool operator==(const OptionDTO&, const OptionDTO&) = default;
};

struct QuestionDTO {
    OnlineTestQuestion question;  // `Question`
    std::optional<std::string> user_attempt_text;
    std::optional<bool> correct;
    std::vector<OptionDTO> options;  // `Options`

    friend bool operator==(const QuestionDTO&, const QuestionDTO&) = default;
};

struct TestAttemptDetails {
    TestDetails test_details;            // `TestDetails`
    std::vector<QuestionDTO> questions;  // `Questions`

    friend bool operator==(const TestAttemptDetails&, const TestAttemptDetails&) = default;
};

struct AttemptResponse {
    TestAttemptOverview test_attempt_overview;  // `TestAttemptOverview`
    std::string user_first_name;                // `UserFirstName`
    std::string user_last_name;                 // `UserLastName`
    std::string user_email;                     // `UserEmail`
    TestAttemptDetails test_attempt_details;    // `TestAttemptDetails`

    friend bool operator==(const AttemptResponse&, const AttemptResponse&) = default;
};

}  // namespace velquor::types::online_tests
