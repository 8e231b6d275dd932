/*
 * Runs JSON text through one record type and back to text, so that a table row can compare plain
 * strings. The text is parsed first, then the record kind selects a reader and its two writers,
 * and a shared template runs them and checks that the writers agree. An error thrown by a reader
 * passes up through the selection and comes back as the result string. Text that does not parse is
 * recorded as a test failure instead, since then the row itself is wrong.
 */
#include "read_write.hpp"

#include <gtest/gtest.h>

#include "types/online_tests/record_readers.hpp"
#include "types/online_tests/record_writers.hpp"
#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::types::online_tests {

namespace {

// Callers name R and let the three function types be deduced, which requires each name passed in
// to stand for a single function. If the reader throws, neither writer runs and the error goes on
// to read_write.
template <class R, class Read, class WriteJson, class WriteValue>
std::string through(json::Value v, Read read, WriteJson write_json, WriteValue write_value) {
    R r = read(std::move(v));
    std::string text;
    write_json(r, text);
    // Every case also checks that the value form matches the text form.
    EXPECT_EQ(json::write(write_value(r)), text);
    return text;
}

// Takes the value over and hands it to exactly one reader. A new Rec enumerator needs its own case
// here, otherwise its rows compare against the fallback text at the end.
std::string dispatch(Rec rec, json::Value v) {
    switch (rec) {
    case Rec::TestData:
        return through<TestData>(std::move(v), json_value_deserialize_test_data,
                                 write_test_data_json, write_test_data_value);
    case Rec::Overview:
        return through<TestOverview>(std::move(v), json_value_deserialize_test_overview,
                                     write_test_overview_json, write_test_overview_value);
    case Rec::Details:
        return through<TestDetails>(std::move(v), json_value_deserialize_test_details,
                                    write_test_details_json, write_test_details_value);
    case Rec::AttemptResponse:
        return through<AttemptResponse>(std::move(v), json_value_deserialize_attempt_response,
                                        write_attempt_response_json, write_attempt_response_value);
    case Rec::AttemptOverview:
        return through<TestAttemptOverview>(
            std::move(v), json_value_deserialize_test_attempt_overview,
            write_test_attempt_overview_json, write_test_attempt_overview_value);
    case Rec::AttemptDetails:
        return through<TestAttemptDetails>(
            std::move(v), json_value_deserialize_test_attempt_details,
            write_test_attempt_details_json, write_test_attempt_details_value);
    case Rec::QuestionDTO:
        return through<QuestionDTO>(std::move(v), json_value_deserialize_question_dto,
                                    write_question_dto_json, write_question_dto_value);
    case Rec::OptionDTO:
        return through<OptionDTO>(std::move(v), json_value_deserialize_option_dto,
                                  write_option_dto_json, write_option_dto_value);
    case Rec::Question:
        return through<OnlineTestQuestion>(
            std::move(v), json_value_deserialize_online_test_question,
            write_online_test_question_json, write_online_test_question_value);
    case Rec::Option:
        return through<TestOption>(std::move(v), json_value_deserialize_test_option,
                                   write_test_option_json, write_test_option_value);
    case Rec::V2Question: {
        // Reached as a list element: the list reader refuses what is no object.
        json::Array one;
        // The list reader takes an array, so the value is wrapped as its only element and the
        // record is fetched back from index 0.
        one.push_back(std::move(v));
        auto list = read_test_v2_question_list(std::move(one));
        std::string text;
        write_test_v2_question_json(list.at(0), text);
        EXPECT_EQ(json::write(write_test_v2_question_value(list.at(0))), text);
        return text;
    }
    }
    // Every enumerator returns inside the switch, so only a Rec without a case gets here; the text
    // then shows up in the failed comparison.
    return "unknown record";
}

}  // namespace

std::string read_write(Rec rec, std::string_view json_text) {
    json::Value v;
    try {
        // Parsing has its own try block because both steps throw the same error type, and only an
        // error from the reading step may count as a row's result.
        v = json::parse(json_text);
    } catch (const json::ReadError& e) {
        ADD_FAILURE() << "fixture is not JSON: " << e.context() << "\n" << json_text;
        return "";
    }
    try {
        return dispatch(rec, std::move(v));
    } catch (const json::ReadError& e) {
        // The readers work on a parsed value, so their errors must not claim a place in the text.
        // The check is not fatal, and the message is still returned for comparison.
        EXPECT_FALSE(e.has_position()) << e.context();
        return e.message();
    }
}

}  // namespace velquor::types::online_tests
