// Writers against readers on generated records: what is written reads back
// as the same record, and the value form written out is the text form.
#include <gtest/gtest.h>

#include "expected_texts.hpp"
#include "record_generator.hpp"
#include "types/online_tests/record_readers.hpp"
#include "types/online_tests/record_writers.hpp"
#include "types/online_tests/tests_cache.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::types::online_tests {
namespace {

// Each seed gets a fresh generator, so a failing record can be rebuilt from its seed alone,
// without running the ones before it.
TEST(RoundTrip, GeneratedTestDataReadsBackFromTextAndFromValue) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        RecordGenerator gen(seed);
        const TestData original = gen.test_data();

        std::string text;
        write_test_data_json(original, text);
        json::Value value = write_test_data_value(original);
        // Fatal on purpose of order: the reads below start from these two forms, so a mismatch
        // ends the test at this seed and later seeds do not run.
        ASSERT_EQ(json::write(value), text);

        TestData from_text = json_value_deserialize_test_data(json::parse(text));
        EXPECT_EQ(from_text, original);
        // The value is moved into the reader here, so this has to come after the comparison that
        // writes it out.
        EXPECT_EQ(json_value_deserialize_test_data(std::move(value)), original);

        // Equality of held objects ignores member order; the text does not.
        std::string again;
        write_test_data_json(from_text, again);
        EXPECT_EQ(again, text);
    }
}

// The array text is put together by hand around the appending writer, then read by the list
// reader. Comparing whole vectors checks the number of records and their order as well as their
// contents.
TEST(RoundTrip, GeneratedListReadsBackInOrder) {
    RecordGenerator gen(7);
    std::vector<TestData> list;
    std::string text = "[";
    for (int i = 0; i < 20; ++i) {
        list.push_back(gen.test_data());
        // The comma goes before each record but the first, because a trailing one would not be
        // valid JSON.
        if (i) text += ",";
        write_test_data_json(list.back(), text);
    }
    text += "]";
    EXPECT_EQ(read_test_data_list(std::move(json::parse(text).as_array())), list);
}

// Builds the expected cache a second way, from value forms, and compares it with the direct text
// writer. The negative timestamp makes sure that the sign is kept.
TEST(RoundTrip, CacheTextIsTheCacheValueWrittenOutAndReadsBack) {
    RecordGenerator gen(11);
    std::vector<TestData> list;
    json::Array data;
    for (int i = 0; i < 20; ++i) {
        list.push_back(gen.test_data());
        data.push_back(write_test_data_value(list.back()));
    }
    json::Object cache;
    // The timestamp goes in before the data because the comparison is on text, where member order
    // counts.
    cache.insert_or_assign("timestamp", json::Value(std::int64_t{-1767225600}));
    cache.insert_or_assign("data", json::Value(std::move(data)));

    const std::string text = write_tests_cache(-1767225600, list);
    EXPECT_EQ(text, json::write(json::Value(std::move(cache))));
    EXPECT_EQ(read_cached_tests(parse_tests_cache(text)), list);
    // An empty list still writes its `data` member, as [].
    EXPECT_EQ(write_tests_cache(0, {}), R"({"timestamp":0,"data":[]})");
}

// Walks down from one generated attempt, so that each nested record is also written on its own. A
// mismatch in an inner writer then shows up at that record and not only somewhere in the large
// outer text.
TEST(RoundTrip, EveryRecordWritesItsValueFormAsItsTextForm) {
    RecordGenerator gen(11);
    const AttemptResponse a = gen.attempt();
    // Generic in the record and both writers, so one check serves all record types; each writer
    // passed must name a single function.
    auto same = [](const auto& r, auto write_json, auto write_value) {
        std::string text;
        write_json(r, text);
        EXPECT_EQ(json::write(write_value(r)), text);
    };
    same(a, write_attempt_response_json, write_attempt_response_value);
    same(a.test_attempt_overview, write_test_attempt_overview_json,
         write_test_attempt_overview_value);
    same(a.test_attempt_details, write_test_attempt_details_json, write_test_attempt_details_value);
    same(a.test_attempt_details.test_details, write_test_details_json, write_test_details_value);
    for (const QuestionDTO& q : a.test_attempt_details.questions) {
        same(q, write_question_dto_json, write_question_dto_value);
        same(q.question, write_online_test_question_json, write_online_test_question_value);
        for (const OptionDTO& o : q.options) {
            same(o, write_option_dto_json, write_option_dto_value);
            same(o.option, write_test_option_json, write_test_option_value);
        }
    }
    for (const TestV2Question& q : a.test_attempt_details.test_details.questions)
        same(q, write_test_v2_question_json, write_test_v2_question_value);
    same(gen.overview(), write_test_overview_json, write_test_overview_value);
}

// Starts from a buffer that already holds text, because callers build arrays and objects by
// appending into one string. A writer that cleared or replaced the buffer would lose the "[1," at
// the front.
TEST(Writers, AppendAtTheBufferEndAndLeaveTheRecordAlone) {
    const TestOption option;
    std::string out = "[1,";
    write_test_option_json(option, out);
    // The comma is appended before the call, and += returns the same buffer, so the second option
    // lands right after it.
    write_test_option_json(option, out += ",");
    EXPECT_EQ(out, "[1," + expected::option + "," + expected::option);
    EXPECT_EQ(option, TestOption{});
}

// What decides is whether an optional holds something, not what it holds. An empty answer, a false
// flag, default details and an empty object are all written, while the `attempts` left unset in
// the second block puts no key in the text.
TEST(Writers, PresentValuesAreWrittenEvenWhenEmptyOrFalse) {
    QuestionDTO q;
    q.user_attempt_text = "";
    q.correct = false;
    std::string out;
    write_question_dto_json(q, out);
    EXPECT_EQ(out, R"({"Question":)" + expected::question +
                       R"(,"user_attempt_text":"","correct":false,"Options":[]})");

    TestData t;
    t.details = TestDetails{};
    out.clear();
    write_test_data_json(t, out);
    EXPECT_EQ(out,
              R"({"overview":)" + expected::overview + R"(,"details":)" + expected::details + "}");

    TestAttemptOverview a;
    // Held as {}, the old attempt id counts as present and is written as the last member, before
    // the closing brace.
    a.ta_old_attempt_id = json::Value(json::Object{});
    out.clear();
    write_test_attempt_overview_json(a, out);
    EXPECT_EQ(out, expected::with(expected::attempt_overview, "}", R"(,"ta_old_attempt_id":{}})"));
}

}  // namespace
}  // namespace velquor::types::online_tests
