/*
 * Defines the text and value writers of each online-test record by stamping out one pair of thin
 * functions per record, both handing the record to the shared JSON templates.
 */
#include "types/online_tests/record_writers.hpp"

#include "types/online_tests/detail/record_descriptions.hpp"
#include "util/json/record.hpp"

namespace velquor::types::online_tests {

// The name is pasted into both function names and must match the header's declarations: a misspelt
// one still compiles here, but leaves the declared function undefined at link time.
#define VELQUOR_TEST_RECORD_WRITERS(Record, name)                                             \
    void write_##name##_json(const Record& r, std::string& out) { json::write_text(out, r); } \
    json::Value write_##name##_value(const Record& r) { return json::write_value(r); }

// This line yields write_test_data_json and write_test_data_value; no semicolon follows, as the
// expansion ends in a function body.
VELQUOR_TEST_RECORD_WRITERS(TestData, test_data)
VELQUOR_TEST_RECORD_WRITERS(TestOverview, test_overview)
VELQUOR_TEST_RECORD_WRITERS(TestDetails, test_details)
VELQUOR_TEST_RECORD_WRITERS(AttemptResponse, attempt_response)
VELQUOR_TEST_RECORD_WRITERS(TestAttemptOverview, test_attempt_overview)
VELQUOR_TEST_RECORD_WRITERS(TestAttemptDetails, test_attempt_details)
VELQUOR_TEST_RECORD_WRITERS(QuestionDTO, question_dto)
VELQUOR_TEST_RECORD_WRITERS(OptionDTO, option_dto)
VELQUOR_TEST_RECORD_WRITERS(OnlineTestQuestion, online_test_question)
VELQUOR_TEST_RECORD_WRITERS(TestOption, test_option)
VELQUOR_TEST_RECORD_WRITERS(TestV2Question, test_v2_question)

#undef VELQUOR_TEST_RECORD_WRITERS

}  // namespace velquor::types::online_tests
