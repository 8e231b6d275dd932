#pragma once
// Readers of the online-test records from parsed JSON values. Each reader
// consumes what it is handed (texts and held values are moved into the
// record) and gives the whole record or throws json::ReadError, whose text
// names neither key nor position ("invalid type: null, expected a boolean",
// "invalid length 18, expected fewer elements in array").
//
// Per record X (in snake case):
//   json_value_deserialize_X(Value&&)  an object by keys, an array by position,
//                                      anything else "…expected struct X"
//   read_X(Object&&)                   the object form
//   read_X_seq(Array&&)                the array form
// TestV2Question has the object form only.
//
//   auto tests = read_test_data_list(std::move(data.as_array()));
#include <vector>

#include "types/online_tests/attempt_records.hpp"
#include "types/online_tests/question_records.hpp"
#include "types/online_tests/test_data.hpp"
#include "types/online_tests/test_records.hpp"
#include "util/json/value.hpp"

namespace velquor::types::online_tests {

TestData json_value_deserialize_test_data(json::Value&& v);
TestData read_test_data(json::Object&& o);
TestData read_test_data_seq(json::Array&& a);

TestOverview json_value_deserialize_test_overview(json::Value&& v);
TestOverview read_test_overview(json::Object&& o);
TestOverview read_test_overview_seq(json::Array&& a);

TestDetails json_value_deserialize_test_details(json::Value&& v);
TestDetails read_test_details(json::Object&& o);
TestDetails read_test_details_seq(json::Array&& a);

AttemptResponse json_value_deserialize_attempt_response(json::Value&& v);
AttemptResponse read_attempt_response(json::Object&& o);
AttemptResponse read_attempt_response_seq(json::Array&& a);

TestAttemptOverview json_value_deserialize_test_attempt_overview(json::Value&& v);
TestAttemptOverview read_test_attempt_overview(json::Object&& o);
TestAttemptOverview read_test_attempt_overview_seq(json::Array&& a);

TestAttemptDetails json_value_deserialize_test_attempt_details(json::Value&& v);
TestAttemptDetails read_test_attempt_details(json::Object&& o);
TestAttemptDetails read_test_attempt_details_seq(json::Array&& a);

QuestionDTO json_value_deserialize_question_dto(json::Value&& v);
QuestionDTO read_question_dto(json::Object&& o);
QuestionDTO read_question_dto_seq(json::Array&& a);

OptionDTO json_value_deserialize_option_dto(json::Value&& v);
OptionDTO read_option_dto(json::Object&& o);
OptionDTO read_option_dto_seq(json::Array&& a);

OnlineTestQuestion json_value_deserialize_online_test_question(json::Value&& v);
OnlineTestQuestion read_online_test_question(json::Object&& o);
OnlineTestQuestion read_online_test_question_seq(json::Array&& a);

TestOption json_value_deserialize_test_option(json::Value&& v);
TestOption read_test_option(json::Object&& o);
TestOption read_test_option_seq(json::Array&& a);

TestV2Question read_test_v2_question(json::Object&& o);

// Lists: the elements in order; the first failing element fails the list
// with its own error.
std::vector<TestData> read_test_data_list(json::Array&& a);
std::vector<AttemptResponse> read_attempt_response_list(json::Array&& a);
std::vector<TestV2Question> read_test_v2_question_list(json::Array&& a);  // objects only
std::vector<QuestionDTO> read_question_dto_list(json::Array&& a);
std::vector<OptionDTO> read_option_dto_list(json::Array&& a);
std::vector<TestOption> read_test_option_list(json::Array&& a);

}  // namespace velquor::types::online_tests
