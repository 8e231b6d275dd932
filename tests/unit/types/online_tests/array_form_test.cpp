// Records given as JSON arrays: fields by position, short arrays, the length
// error after the fields were read, and object and array forms mixed.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "expected_texts.hpp"
#include "read_write.hpp"

namespace velquor::types::online_tests {
namespace {

using expected::with;
namespace ex = expected;

// Gives the array cases a suite of their own, with no state added. Groups are attached below under
// a prefix that must be unique within the suite.
class ArrayForm : public ::testing::TestWithParam<Case> {};

TEST_P(ArrayForm, ReadsAndWritesBack) {
    const Case& c = GetParam();
    // One string carries either outcome, the record written back or the error text, so accepted
    // and refused inputs share this comparison.
    EXPECT_EQ(read_write(c.rec, c.input), c.want) << "input: " << c.input;
}

// One sample value per TestOverview position, with its key and default.
struct Slot {
    const char* key;
    // Raw JSON pasted in as it stands, so a text sample carries its own quotes.
    const char* sample;
    // What is written for a field that a short array did not reach: an empty text, null or false.
    const char* absent;
};
// Row order is both the array position and the order of the written members, so a moved row breaks
// both sides. The first 21 rows are the fields shared with TestDetails, which puts campus_name at
// position 22 and cat_id at 23. The samples of ot_is_draft and ot_old_test_id equal their
// defaults, so those two rows cannot show whether their value was read.
constexpr std::array<Slot, 30> kOverview{{
    {"ot_id", R"("i")", R"("")"},
    {"ot_title", R"("t")", R"("")"},
    {"ot_desc", R"("d")", R"("")"},
    {"ot_total_marks", "100", "null"},
    {"ot_duration", "60", "null"},
    {"ot_negative_marking", "0.25", "null"},
    {"ot_passing_percentage", "-40", "null"},
    {"ot_maximum_attempts", "[3]", "null"},
    {"ot_start_date", R"("s")", R"("")"},
    {"ot_end_date", R"("e")", R"("")"},
    {"ot_result_declared", "true", "false"},
    {"ot_campus_id", "7", "null"},
    {"ot_is_active", "true", "false"},
    {"ot_is_draft", "false", "false"},
    {"ot_created_at", R"("c")", R"("")"},
    {"ot_updated_at", R"("u")", R"("")"},
    {"ot_created_by", R"("admin")", "null"},
    {"ot_no_of_questions", "20", "null"},
    {"ot_old_test_id", "null", "null"},
    {"ot_comp_perc", "1.5", "null"},
    {"ot_has_div", "true", "false"},
    {"campus_name", R"("camp")", R"("")"},
    {"cat_id", R"("cat")", R"("")"},
    {"sub_cat_id", R"("sub")", R"("")"},
    {"division_id", R"("div")", R"("")"},
    {"total_students", "30", "null"},
    {"total_students_division", R"({"a":1})", "null"},
    {"total_attempts", "5", "null"},
    {"attempt_ids", R"("a1,a2")", R"("")"},
    {"attempted_at", R"("2024")", R"("")"},
}};

// The first n samples as an array, position `at` (1-based) replaced by `put`.
std::string overview_array(std::size_t n, std::size_t at = 0, const char* put = nullptr) {
    // With at left at 0 nothing is replaced, since positions start at 1, and put may be null only
    // then. For example, overview_array(3, 2, "null") gives ["i",null,"d"].
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ",";
        // Positions past the 30 rows are filled with {}, which is how the too long arrays are
        // made.
        out += (i + 1 == at) ? put : (i < kOverview.size() ? kOverview[i].sample : "{}");
    }
    return out + "]";
}

// The written overview whose first n fields hold the samples.
std::string overview_written(std::size_t n) {
    std::string out = "{";
    for (std::size_t i = 0; i < kOverview.size(); ++i) {
        if (i) out += ",";
        // The index counts from 0, so n = 10 fills ot_id to ot_end_date and leaves
        // ot_result_declared at false.
        out += std::string("\"") + kOverview[i].key +
               "\":" + (i < n ? kOverview[i].sample : kOverview[i].absent);
    }
    return out + "}";
}

// All 17 positions are filled and the bracket is left open, so a case can close it or add extra
// elements first. The "3" among the numbers shows that a value field keeps the form it was given.
const std::string kAttempt17 = R"(["a","b",1,true,false,null,"s","c","u",1,2.5,"3",4,5,6,7,8)";
// The same values by key. ta_old_attempt_id appears because it holds 8.
const std::string kAttempt17Written =
    R"({"ta_id":"a","ta_test_id":"b","ta_user_id":1,"ta_is_completed":true,"ta_is_evaluated":false,)"
    R"("ta_alerts":null,"ta_started_at":"s","ta_continue_till":"c","ta_updated_at":"u",)"
    R"("ta_obtained_marks":1,"ta_total_marks":2.5,"ta_total_questions":"3","ta_attempted_questions":4,)"
    R"("ta_correct_answers":5,"ta_total_time_taken":6,"ta_nth_attempt":7,"ta_old_attempt_id":8})";

// A short array sets the leading fields and leaves the rest at their defaults: in ["s",null,5] the
// null gives an empty ta_test_id and 5 reaches ta_user_id. Position 4, ta_is_completed, is a flag
// and refuses null. Elements past 17 are counted whatever they hold, so two extra nulls report
// length 19 rather than 18.
INSTANTIATE_TEST_SUITE_P(
    AttemptOverview, ArrayForm,
    ::testing::Values(Case{Rec::AttemptOverview, "[]", ex::attempt_overview},
                      Case{Rec::AttemptOverview, R"(["s",null,5])",
                           with(with(ex::attempt_overview, R"("ta_id":"")", R"("ta_id":"s")"),
                                R"("ta_user_id":null)", R"("ta_user_id":5)")},
                      Case{Rec::AttemptOverview, kAttempt17 + "]", kAttempt17Written},
                      Case{Rec::AttemptOverview,
                           R"(["a","b",1,null,false,null,"s","c","u",1,2,3,4,5,6,7,8])",
                           "invalid type: null, expected a boolean"},
                      Case{Rec::AttemptOverview, kAttempt17 + ",{}]",
                           "invalid length 18, expected fewer elements in array"},
                      Case{Rec::AttemptOverview, kAttempt17 + ",[1,2]]",
                           "invalid length 18, expected fewer elements in array"},
                      Case{Rec::AttemptOverview, kAttempt17 + ",null,null]",
                           "invalid length 19, expected fewer elements in array"},
                      // A type error beats a length error.
                      Case{Rec::AttemptOverview,
                           R"(["a","b",1,"yes",false,null,"s","c","u",1,2,3,4,5,6,7,8,9])",
                           "invalid type: string \"yes\", expected a boolean"}));

// A TestDetails array of all 22 positions, open at the end.
const std::string kTwentyTwoNulls =
    "[null,null,null,null,null,null,null,null,null,null,false,null,false,false,null,null,null,null,"
    "null,null,false,[]";

// The two positions are TestDetails and Questions. Leaving them off gives the defaults, but
// neither takes null. Fields are read before the length is judged, so [{},null,1] reports the null
// and [{},[],1] the length. A nested array is judged by itself, hence length 23 from a details
// record inside an outer array of one element. In the mixed list, the second question holds a text
// and a false, so both are written, while the first writes only the correct it was given.
INSTANTIATE_TEST_SUITE_P(
    AttemptDetails, ArrayForm,
    ::testing::Values(
        Case{Rec::AttemptDetails, "[]", ex::attempt_details},
        Case{Rec::AttemptDetails, "[null]", "invalid type: null, expected struct TestDetails"},
        Case{Rec::AttemptDetails, "[{},null]", "invalid type: null, expected a sequence"},
        Case{Rec::AttemptDetails, "[{},{}]", "invalid type: map, expected a sequence"},
        Case{Rec::AttemptDetails, "[{},[],1]",
             "invalid length 3, expected fewer elements in array"},
        Case{Rec::AttemptDetails, "[{},null,1]", "invalid type: null, expected a sequence"},
        Case{Rec::AttemptDetails, "[" + with(kTwentyTwoNulls, "[null,", R"(["x",)") + "]]",
             R"({"TestDetails":)" + with(ex::details, R"("ot_id":"")", R"("ot_id":"x")") +
                 R"(,"Questions":[]})"},
        Case{Rec::AttemptDetails, "[" + kTwentyTwoNulls + ",1]]",
             "invalid length 23, expected fewer elements in array"},
        Case{Rec::AttemptDetails, "[[0]]", "invalid type: integer `0`, expected a string"},
        // An object and an array in one Questions list, both as QuestionDTO.
        Case{Rec::AttemptDetails, R"([{},[{"correct":true},[["q"],"t",false,[[[],true]]]]])",
             R"({"TestDetails":)" + ex::details + R"(,"Questions":[)" +
                 with(ex::question_dto, R"(,"Options")", R"(,"correct":true,"Options")") + "," +
                 R"({"Question":)" + with(ex::question, R"("otq_id":"")", R"("otq_id":"q")") +
                 R"(,"user_attempt_text":"t","correct":false,"Options":[{"Option":)" + ex::option +
                 R"(,"is_user_attempted":true}]}]})"}));

// Both helpers take the same n, which keeps input and expected text in step. Replacing one
// position by null shows which fields take it: 22 and 24 fall back to the empty text, while cat_id
// at 23 and the flags at 11 and 21 refuse it. The replaced sample is matched with its closing
// quote, so "camp" does not also hit the key campus_name.
INSTANTIATE_TEST_SUITE_P(
    Overview, ArrayForm,
    ::testing::Values(Case{Rec::Overview, "[]", ex::overview},
                      Case{Rec::Overview, overview_array(30), overview_written(30)},
                      Case{Rec::Overview, overview_array(22), overview_written(22)},
                      Case{Rec::Overview, overview_array(30, 23, "null"),
                           "invalid type: null, expected a string"},
                      Case{Rec::Overview, overview_array(30, 22, "null"),
                           with(overview_written(30), R"("camp")", R"("")")},
                      Case{Rec::Overview, overview_array(30, 24, "null"),
                           with(overview_written(30), R"("sub")", R"("")")},
                      Case{Rec::Overview, overview_array(30, 11, "null"),
                           "invalid type: null, expected a boolean"},
                      Case{Rec::Overview, overview_array(30, 21, "null"),
                           "invalid type: null, expected a boolean"},
                      Case{Rec::Overview, overview_array(10), overview_written(10)},
                      Case{Rec::Overview, overview_array(30, 1, "3"),
                           "invalid type: integer `3`, expected a string"},
                      Case{Rec::Overview, overview_array(31),
                           "invalid length 31, expected fewer elements in array"},
                      Case{Rec::Overview, overview_array(31, 31, "null"),
                           "invalid length 31, expected fewer elements in array"}));

// Cutting the last two characters drops the [] of questions and leaves a comma, ready for another
// value at position 22. A question there must be an object: it has its own fields and options side
// by side, and even an empty array is refused, although the details around it are given as an
// array.
INSTANTIATE_TEST_SUITE_P(
    Details, ArrayForm,
    ::testing::Values(
        Case{Rec::Details, "[]", ex::details},
        Case{Rec::Details, kTwentyTwoNulls + "]", ex::details},
        Case{Rec::Details,
             kTwentyTwoNulls.substr(0, kTwentyTwoNulls.size() - 2) +
                 R"([{"otq_id":"q","options":[]}]])",
             with(ex::details, R"("questions":[])",
                  R"("questions":[)" + with(ex::v2_question, R"("otq_id":"")", R"("otq_id":"q")") +
                      "]")},
        Case{Rec::Details, kTwentyTwoNulls.substr(0, kTwentyTwoNulls.size() - 2) + "[[]]]",
             "invalid type: sequence, expected struct TestV2Question"},
        Case{Rec::Details, kTwentyTwoNulls.substr(0, kTwentyTwoNulls.size() - 2) + "null]",
             "invalid type: null, expected a sequence"},
        Case{Rec::Details, kTwentyTwoNulls + ",1]",
             "invalid length 23, expected fewer elements in array"}));

// The positions of TestData are overview, details and attempts. The last two may be null, which
// reads as none and is left out of the written text, while an empty array is held: [[],[],[]]
// writes default details and an empty attempts list. Positions 2 and 3 of QuestionDTO follow the
// same rule, so "" is written and null is not, but Options at position 4 refuses null. A Question
// has eight fields, so ten elements give the length error, and its seventh, otq_active, refuses
// null.
INSTANTIATE_TEST_SUITE_P(
    TestData, ArrayForm,
    ::testing::Values(
        Case{Rec::TestData, "[]", ex::test_data},
        Case{Rec::TestData, R"([{"ot_id":"x"}])",
             with(ex::test_data, R"("ot_id":"")", R"("ot_id":"x")")},
        Case{Rec::TestData, R"({"overview":)" + overview_array(30) + "}",
             R"({"overview":)" + overview_written(30) + "}"},
        Case{Rec::TestData, "[{},null,null,null]",
             "invalid length 4, expected fewer elements in array"},
        Case{Rec::TestData, R"([{},"d",null,null])",
             "invalid type: string \"d\", expected struct TestDetails"},
        Case{Rec::TestData, "[null]", "invalid type: null, expected struct TestOverview"},
        Case{Rec::TestData, "[{},null]", ex::test_data},
        Case{Rec::TestData, "[{},null,{}]", "invalid type: map, expected a sequence"},
        Case{Rec::TestData, "[[],[],[]]",
             with(ex::test_data, "}}", R"(},"details":)" + ex::details + R"(,"attempts":[]})")},
        // Array forms down to the option of an answered question.
        Case{Rec::TestData, R"([[],null,[[[],"f","l","e",[[],[[[],null,null,[[["o"]]]]]]]]])",
             with(ex::test_data, "}}",
                  R"(},"attempts":[)" +
                      with(with(with(with(ex::attempt_response, R"("UserFirstName":"")",
                                          R"("UserFirstName":"f")"),
                                     R"("UserLastName":"")", R"("UserLastName":"l")"),
                                R"("UserEmail":"")", R"("UserEmail":"e")"),
                           R"("Questions":[])",
                           R"("Questions":[{"Question":)" + ex::question +
                               R"(,"Options":[{"Option":)" +
                               with(ex::option, R"("oto_id":"")", R"("oto_id":"o")") +
                               R"(,"is_user_attempted":false}]}])") +
                      "]}")},
        Case{Rec::AttemptResponse, R"([[],"f","l","e",[],6])",
             "invalid length 6, expected fewer elements in array"},
        Case{Rec::AttemptResponse, R"([1])",
             "invalid type: integer `1`, expected struct TestAttemptOverview"},
        Case{Rec::AttemptResponse, R"([{},"f","l","e",true])",
             "invalid type: boolean `true`, expected struct TestAttemptDetails"},
        Case{Rec::QuestionDTO, R"([[],""])",
             with(ex::question_dto, R"(,"Options")", R"(,"user_attempt_text":"","Options")")},
        Case{Rec::QuestionDTO, R"([[],null,null])", ex::question_dto},
        Case{Rec::QuestionDTO, R"([[],null,"x"])",
             "invalid type: string \"x\", expected a boolean"},
        Case{Rec::QuestionDTO, R"([[],null,null,null])", "invalid type: null, expected a sequence"},
        Case{Rec::QuestionDTO, R"([[],null,null,[],1])",
             "invalid length 5, expected fewer elements in array"},
        Case{Rec::QuestionDTO, R"([1])",
             "invalid type: integer `1`, expected struct OnlineTestQuestion"},
        Case{Rec::OptionDTO, R"([[],null])", "invalid type: null, expected a boolean"},
        Case{Rec::OptionDTO, R"([null])", "invalid type: null, expected struct TestOption"},
        Case{Rec::OptionDTO, R"([[],true,1])",
             "invalid length 3, expected fewer elements in array"},
        Case{Rec::Question, R"([null,null,null,null,null,null,false,null,null,null])",
             "invalid length 10, expected fewer elements in array"},
        Case{Rec::Question, R"([null,null,null,null,null,null,null])",
             "invalid type: null, expected a boolean"}));

}  // namespace
}  // namespace velquor::types::online_tests
