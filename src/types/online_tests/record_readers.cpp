/*
 * Turns parsed JSON values into online-test records. Objects and arrays are first wrapped back
 * into a json::Value, so every reader ends in from_value and the record descriptions alone decide
 * how members map to fields. A failed read leaves by exception, so no partly filled record is
 * returned.
 */
#include "types/online_tests/record_readers.hpp"

#include <utility>

#include "types/online_tests/detail/record_descriptions.hpp"
#include "util/json/record.hpp"

namespace velquor::types::online_tests {

namespace {

// Every form goes through the kit's reader of a value, which picks the
// object or array form by the value's kind; wrapping moves, never copies.
template <class R>
R from_value(json::Value&& v) {
    return json::read_value<R>(std::move(v));
}

template <class R>
R from_object(json::Object&& o) {
    return from_value<R>(json::Value(std::move(o)));
}

template <class R>
R from_array(json::Array&& a) {
    return from_value<R>(json::Value(std::move(a)));
}

}  // namespace

// Defines the three readers of one record; the name is pasted into theirs, so test_data gives
// json_value_deserialize_test_data, read_test_data and read_test_data_seq. The header declares
// them by hand and must be kept in step. In the array form an element's position picks the field,
// in the order of the record's description: for TestOption, ["o1","q1","Yes",true] sets the first
// four fields and leaves oto_blob empty.
#define VELQUOR_TEST_RECORD_READERS(Record, name)                                      \
    Record json_value_deserialize_##name(json::Value&& v) {                            \
        return from_value<Record>(std::move(v));                                       \
    }                                                                                  \
    Record read_##name(json::Object&& o) { return from_object<Record>(std::move(o)); } \
    Record read_##name##_seq(json::Array&& a) { return from_array<Record>(std::move(a)); }

VELQUOR_TEST_RECORD_READERS(TestData, test_data)
VELQUOR_TEST_RECORD_READERS(TestOverview, test_overview)
VELQUOR_TEST_RECORD_READERS(TestDetails, test_details)
VELQUOR_TEST_RECORD_READERS(AttemptResponse, attempt_response)
VELQUOR_TEST_RECORD_READERS(TestAttemptOverview, test_attempt_overview)
VELQUOR_TEST_RECORD_READERS(TestAttemptDetails, test_attempt_details)
VELQUOR_TEST_RECORD_READERS(QuestionDTO, question_dto)
VELQUOR_TEST_RECORD_READERS(OptionDTO, option_dto)
VELQUOR_TEST_RECORD_READERS(OnlineTestQuestion, online_test_question)
VELQUOR_TEST_RECORD_READERS(TestOption, test_option)

#undef VELQUOR_TEST_RECORD_READERS

TestV2Question read_test_v2_question(json::Object&& o) {
    // Kept out of the macro because this record's codec refuses anything but an object, so an
    // array reader could only throw.
    return from_object<TestV2Question>(std::move(o));
}

// The list is returned only when whole: one bad element also loses the good ones before it.
std::vector<TestData> read_test_data_list(json::Array&& a) {
    return from_array<std::vector<TestData>>(std::move(a));
}
std::vector<AttemptResponse> read_attempt_response_list(json::Array&& a) {
    return from_array<std::vector<AttemptResponse>>(std::move(a));
}
// An element given as an array fails the list here, even though the other records' lists accept
// that form.
std::vector<TestV2Question> read_test_v2_question_list(json::Array&& a) {
    return from_array<std::vector<TestV2Question>>(std::move(a));
}
std::vector<QuestionDTO> read_question_dto_list(json::Array&& a) {
    return from_array<std::vector<QuestionDTO>>(std::move(a));
}
std::vector<OptionDTO> read_option_dto_list(json::Array&& a) {
    return from_array<std::vector<OptionDTO>>(std::move(a));
}
std::vector<TestOption> read_test_option_list(json::Array&& a) {
    return from_array<std::vector<TestOption>>(std::move(a));
}

}  // namespace velquor::types::online_tests
