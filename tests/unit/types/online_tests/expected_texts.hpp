/*
 * Larger texts are joined from smaller ones above them, so the order of definitions is also the
 * order in which the strings must be initialized. Tests compare whole texts, so members stand here
 * in written order. The helper at the end throws when the part to replace is missing or repeated,
 * so a renamed key is reported instead of leaving the text unchanged.
 */
#pragma once
// Compact texts of default records, as the writers give them, and a helper
// to derive an expected text from one by replacing a single member.
#include <stdexcept>
#include <string>
#include <string_view>

namespace velquor::types::online_tests::expected {

// Holds the word false once, which lets a test replace it without naming the key.
inline const std::string option =
    R"({"oto_id":"","oto_question_id":"","oto_option":"","oto_is_answer":false,"oto_blob":""})";

// Has no braces, so options can follow the same members in v2_question.
inline const std::string question_fields =
    R"("otq_id":"","otq_question":"","otq_question_type":"","otq_blob":"","otq_test_id":"",)"
    R"("otq_marks":null,"otq_active":false,"otq_answer":"")";

inline const std::string question = "{" + question_fields + "}";
inline const std::string v2_question = "{" + question_fields + R"(,"options":[]})";

inline const std::string option_dto = R"({"Option":)" + option + R"(,"is_user_attempted":false})";
// The optional user_attempt_text and correct hold nothing here and are left out; when held, they
// stand before Options.
inline const std::string question_dto = R"({"Question":)" + question + R"(,"Options":[]})";

// ta_old_attempt_id is left out, not null, when it holds none. The single closing brace is where
// tests append it.
inline const std::string attempt_overview =
    R"({"ta_id":"","ta_test_id":"","ta_user_id":null,"ta_is_completed":false,)"
    R"("ta_is_evaluated":false,"ta_alerts":null,"ta_started_at":"","ta_continue_till":"",)"
    R"("ta_updated_at":"","ta_obtained_marks":null,"ta_total_marks":null,)"
    R"("ta_total_questions":null,"ta_attempted_questions":null,"ta_correct_answers":null,)"
    R"("ta_total_time_taken":null,"ta_nth_attempt":null})";

inline const std::string shared_fields =
    R"("ot_id":"","ot_title":"","ot_desc":"","ot_total_marks":null,"ot_duration":null,)"
    R"("ot_negative_marking":null,"ot_passing_percentage":null,"ot_maximum_attempts":null,)"
    R"("ot_start_date":"","ot_end_date":"","ot_result_declared":false,"ot_campus_id":null,)"
    R"("ot_is_active":false,"ot_is_draft":false,"ot_created_at":"","ot_updated_at":"",)"
    R"("ot_created_by":null,"ot_no_of_questions":null,"ot_old_test_id":null,)"
    R"("ot_comp_perc":null,"ot_has_div":false)";

inline const std::string overview =
    "{" + shared_fields +
    R"(,"campus_name":"","cat_id":"","sub_cat_id":"","division_id":"","total_students":null,)"
    R"("total_students_division":null,"total_attempts":null,"attempt_ids":"","attempted_at":""})";

inline const std::string details = "{" + shared_fields + R"(,"questions":[]})";
inline const std::string attempt_details = R"({"TestDetails":)" + details + R"(,"Questions":[]})";

inline const std::string attempt_response =
    R"({"TestAttemptOverview":)" + attempt_overview +
    R"(,"UserFirstName":"","UserLastName":"","UserEmail":"","TestAttemptDetails":)" +
    attempt_details + "}";

// The overview has no inner objects, so }} occurs once, at the end, where tests insert details and
// attempts.
inline const std::string test_data = R"({"overview":)" + overview + "}";

// `base` with its one occurrence of `from` replaced by `to`.
inline std::string with(std::string base, std::string_view from, std::string_view to) {
    auto at = base.find(from);
    // The second search starts one past the first hit, so overlapping hits count: }} in }}} is
    // refused.
    if (at == std::string::npos || base.find(from, at + 1) != std::string::npos)
        throw std::logic_error("expected text: `" + std::string(from) + "` is not unique");
    base.replace(at, from.size(), to);
    return base;
}

}  // namespace velquor::types::online_tests::expected
