// Readers take texts over from the parsed value instead of copying them:
// the tests list can be tens of megabytes. Held values become their compact
// text.
#include <gtest/gtest.h>

#include <string>

#include "types/online_tests/record_readers.hpp"
#include "util/json/value.hpp"

namespace velquor::types::online_tests {
namespace {

// A text long enough to live on the heap, so its buffer can be followed.
std::string long_text(char c) { return std::string(256, c); }

TEST(Consume, TextsMoveIntoTheRecords) {
    json::Object option{{"oto_option", long_text('o')}};
    json::Object question{{"otq_question", long_text('q')},
                          {"otq_marks", json::Array{json::Value(long_text('m'))}},
                          {"options", json::Array{json::Value(std::move(option))}}};
    json::Object details{{"ot_title", long_text('t')},
                         {"questions", json::Array{json::Value(std::move(question))}}};
    json::Object entry{{"overview", json::Array{json::Value(long_text('i'))}},
                       {"details", json::Value(std::move(details))}};
    json::Array list{json::Value(std::move(entry))};

    // Where each text's characters live before the read.
    json::Object& e = list[0].as_object();
    json::Object& d = e.find("details")->as_object();
    json::Object& q = d.find("questions")->as_array()[0].as_object();
    const char* id = e.find("overview")->as_array()[0].as_string().data();
    const char* title = d.find("ot_title")->as_string().data();
    const char* wording = q.find("otq_question")->as_string().data();
    const char* opt = q.find("options")->as_array()[0].find("oto_option")->as_string().data();

    std::vector<TestData> tests = read_test_data_list(std::move(list));
    ASSERT_EQ(tests.size(), 1u);
    ASSERT_TRUE(tests[0].details.has_value());
    const TestV2Question& read_q = tests[0].details->questions.at(0);
    EXPECT_EQ(tests[0].overview.ot_id.data(), id);
    EXPECT_EQ(tests[0].details->ot_title.data(), title);
    EXPECT_EQ(read_q.question.otq_question.data(), wording);  // through the set-aside entries
    EXPECT_EQ(read_q.question.otq_marks.text(), "[\"" + long_text('m') + "\"]");
    EXPECT_EQ(read_q.options.at(0).oto_option.data(), opt);
}

}  // namespace
}  // namespace velquor::types::online_tests
