#pragma once
// Writers of the online-test records, always as objects with the keys in
// declaration order. Per record X (in snake case):
//   write_X_json(x, out)  appends the compact JSON text of x to out
//   write_X_value(x)      the same object as a json::Value (insertion-ordered)
// Written out as compact text, the value form is byte for byte the text form.
//
// An optional that holds none is written as null for `ot_old_test_id` and
// `ot_comp_perc`, and left out for `otq_old_ques_id`, `ta_old_attempt_id`,
// `user_attempt_text`, `correct`, `details` and `attempts`. Texts are never
// written as null. The writers do not fail.
#include <string>

#include "types/online_tests/attempt_records.hpp"
#include "types/online_tests/question_records.hpp"
#include "types/online_tests/test_data.hpp"
#include "types/online_tests/test_records.hpp"
#include "util/json/value.hpp"

namespace velquor::types::online_tests {

void write_test_data_json(const TestData& r, std::string& out);
void write_test_overview_json(const TestOverview& r, std::string& out);
void write_test_details_json(const TestDetails& r, std::string& out);
void write_attempt_response_json(const AttemptResponse& r, std::string& out);
void write_test_attempt_overview_json(const TestAttemptOverview& r, std::string& out);
void write_test_attempt_details_json(const TestAttemptDetails& r, std::string& out);
void write_question_dto_json(const QuestionDTO& r, std::string& out);
void write_option_dto_json(const OptionDTO& r, std::string& out);
void write_online_test_question_json(const OnlineTestQuestion& r, std::string& out);
void write_test_option_json(const TestOption& r, std::string& out);
void write_test_v2_question_json(const TestV2Question& r, std::string& out);

json::Value write_test_data_value(const TestData& r);
json::Value write_test_overview_value(const TestOverview& r);
json::Value write_test_details_value(const TestDetails& r);
json::Value write_attempt_response_value(const AttemptResponse& r);
json::Value write_test_attempt_overview_value(const TestAttemptOverview& r);
json::Value write_test_attempt_details_value(const TestAttemptDetails& r);
json::Value write_question_dto_value(const QuestionDTO& r);
json::Value write_option_dto_value(const OptionDTO& r);
json::Value write_online_test_question_value(const OnlineTestQuestion& r);
json::Value write_test_option_value(const TestOption& r);
json::Value write_test_v2_question_value(const TestV2Question& r);

}  // namespace velquor::types::online_tests
