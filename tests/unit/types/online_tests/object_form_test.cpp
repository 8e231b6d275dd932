// Reading records from JSON objects: the field kinds, null rules, skipped
// keys and which error wins. Each case reads JSON text as one record and
// compares the record written back as compact text, or the error text.
#include <gtest/gtest.h>

#include "expected_texts.hpp"
#include "read_write.hpp"

namespace velquor::types::online_tests {
namespace {

using expected::with;
namespace ex = expected;

// Gives the object cases a suite of their own, with no state added. A case names the record to
// read, the input text and the one text wanted back. That text is compared whole, so a case for
// one key also shows that the other fields kept their defaults and that members left out stayed
// out.
class ObjectForm : public ::testing::TestWithParam<Case> {};

// The body runs once for each case of the groups below. A run is named by the group's prefix and
// the case's index from 0, so inserting a case in the middle renames the ones after it.
TEST_P(ObjectForm, ReadsAndWritesBack) {
    const Case& c = GetParam();
    // The input is printed on a mismatch because the test name gives only the index of the case.
    EXPECT_EQ(read_write(c.rec, c.input), c.want) << "input: " << c.input;
}

const std::string kString = "invalid type: integer `12`, expected a string";

// Text, JSON value, optional JSON value and flag kinds, through TestOverview.
INSTANTIATE_TEST_SUITE_P(
    OverviewKinds, ObjectForm,
    ::testing::Values(
        Case{Rec::Overview, "{}", ex::overview},
        Case{Rec::Overview, R"({"ot_id":null})", ex::overview},
        Case{Rec::Overview, R"({"ot_id":""})", ex::overview},
        Case{Rec::Overview, R"({"ot_id":"a\"b\\c\nd\u0001é/"})",
             with(ex::overview, R"("ot_id":"")", R"("ot_id":"a\"b\\c\nd\u0001é/")")},
        Case{Rec::Overview, R"({"ot_id":12})", kString},
        Case{Rec::Overview, R"({"ot_id":12.0})",
             "invalid type: floating point `12.0`, expected a string"},
        Case{Rec::Overview, R"({"ot_id":-3})", "invalid type: integer `-3`, expected a string"},
        Case{Rec::Overview, R"({"ot_id":true})", "invalid type: boolean `true`, expected a string"},
        Case{Rec::Overview, R"({"ot_id":[]})", "invalid type: sequence, expected a string"},
        Case{Rec::Overview, R"({"ot_id":{}})", "invalid type: map, expected a string"},
        Case{Rec::Overview, R"({"ot_is_active":null})", "invalid type: null, expected a boolean"},
        Case{Rec::Overview, R"({"ot_is_active":"true"})",
             "invalid type: string \"true\", expected a boolean"},
        Case{Rec::Overview, R"({"ot_is_active":1})",
             "invalid type: integer `1`, expected a boolean"},
        Case{Rec::Overview, R"({"ot_has_div":true})",
             with(ex::overview, R"("ot_has_div":false)", R"("ot_has_div":true)")},
        // JSON values keep their exact form.
        Case{Rec::Overview, R"({"ot_total_marks":"50"})",
             with(ex::overview, R"("ot_total_marks":null)", R"("ot_total_marks":"50")")},
        Case{Rec::Overview, R"({"ot_total_marks":50})",
             with(ex::overview, R"("ot_total_marks":null)", R"("ot_total_marks":50)")},
        Case{Rec::Overview, R"({"ot_total_marks":50.0})",
             with(ex::overview, R"("ot_total_marks":null)", R"("ot_total_marks":50.0)")},
        Case{Rec::Overview, R"({"ot_total_marks":-5})",
             with(ex::overview, R"("ot_total_marks":null)", R"("ot_total_marks":-5)")},
        Case{Rec::Overview, R"({"ot_total_marks":null})", ex::overview},
        Case{Rec::Overview, R"({"ot_duration":{"z":1,"a":[2,{"y":null,"b":"c"}]}})",
             with(ex::overview, R"("ot_duration":null)",
                  R"("ot_duration":{"z":1,"a":[2,{"y":null,"b":"c"}]})")},
        // Optional JSON values: null is none, written as null; 0, "" and {} are held.
        Case{Rec::Overview, R"({"ot_comp_perc":null})", ex::overview},
        Case{Rec::Overview, R"({"ot_comp_perc":0})",
             with(ex::overview, R"("ot_comp_perc":null)", R"("ot_comp_perc":0)")},
        Case{Rec::Overview, R"({"ot_comp_perc":""})",
             with(ex::overview, R"("ot_comp_perc":null)", R"("ot_comp_perc":"")")},
        Case{Rec::Overview, R"({"ot_old_test_id":{}})",
             with(ex::overview, R"("ot_old_test_id":null)", R"("ot_old_test_id":{})")},
        // cat_id is the one text that refuses null; its neighbours do not.
        Case{Rec::Overview, R"({"cat_id":null})", "invalid type: null, expected a string"},
        Case{Rec::Overview, R"({"cat_id":5})", "invalid type: integer `5`, expected a string"},
        Case{Rec::Overview, R"({"cat_id":"c1"})",
             with(ex::overview, R"("cat_id":"")", R"("cat_id":"c1")")},
        Case{Rec::Overview, R"({"sub_cat_id":null,"campus_name":null,"division_id":null})",
             ex::overview},
        Case{Rec::Overview, R"({"ot_campus_id":5})",
             with(ex::overview, R"("ot_campus_id":null)", R"("ot_campus_id":5)")},
        Case{Rec::Overview, R"({"attempt_ids":["a","b"]})",
             "invalid type: sequence, expected a string"},
        Case{Rec::Overview, R"({"attempt_ids":"a,b"})",
             with(ex::overview, R"("attempt_ids":"")", R"("attempt_ids":"a,b")")},
        // Keys are matched whole and exactly; other keys are skipped unread.
        Case{Rec::Overview,
             R"({"OT_ID":5,"ot_id ":5,"id":5,"questions":null,"ta_id":[1,{"x":true}]})",
             ex::overview},
        // The first wrong entry in object order decides.
        Case{Rec::Overview, R"({"ot_is_draft":"x","ot_id":5})",
             "invalid type: string \"x\", expected a boolean"},
        Case{Rec::Overview, R"({"ot_id":5,"ot_is_draft":"x"})",
             "invalid type: integer `5`, expected a string"},
        // A repeated key keeps the last value.
        Case{Rec::Overview, R"({"ot_title":"A","ot_id":"i","ot_title":"B"})",
             with(with(ex::overview, R"("ot_title":"")", R"("ot_title":"B")"), R"("ot_id":"")",
                  R"("ot_id":"i")")}));

// Elements of questions must be objects: null and an array are both refused with the name
// TestV2Question, and null in place of the list is refused as not being a sequence. The elements
// with otq_id 1 and 2 come back in input order, each filled up with its own defaults. A wrong
// entry deep in the list fails the whole read, so the 0 in the third element gives an error
// although the first two were valid. cat_id with null is an error in an overview but is skipped
// here, because only the record's own field names are looked up.
INSTANTIATE_TEST_SUITE_P(
    Details, ObjectForm,
    ::testing::Values(
        Case{Rec::Details, "{}", ex::details},
        Case{Rec::Details, R"({"questions":[]})", ex::details},
        Case{Rec::Details, R"({"questions":[{"otq_id":"1"},{"otq_id":"2"}]})",
             with(ex::details, R"("questions":[])",
                  R"("questions":[)" + with(ex::v2_question, R"("otq_id":"")", R"("otq_id":"1")") +
                      "," + with(ex::v2_question, R"("otq_id":"")", R"("otq_id":"2")") + "]")},
        Case{Rec::Details, R"({"questions":null})", "invalid type: null, expected a sequence"},
        Case{Rec::Details, R"({"ot_title":null})", ex::details},
        Case{Rec::Details, R"({"questions":{}})", "invalid type: map, expected a sequence"},
        Case{Rec::Details, R"({"questions":[null]})",
             "invalid type: null, expected struct TestV2Question"},
        Case{Rec::Details, R"({"questions":[[]]})",
             "invalid type: sequence, expected struct TestV2Question"},
        Case{Rec::Details, R"({"questions":[{},{},{"otq_active":0}]})",
             "invalid type: integer `0`, expected a boolean"},
        Case{Rec::Details, R"({"ot_title":5})", "invalid type: integer `5`, expected a string"},
        Case{Rec::Details, R"({"ot_is_active":null})", "invalid type: null, expected a boolean"},
        Case{Rec::Details, R"({"ot_duration":"1h"})",
             with(ex::details, R"("ot_duration":null)", R"("ot_duration":"1h")")},
        Case{Rec::Details, R"({"ot_old_test_id":null})", ex::details},
        // Overview-only keys name no field here, whatever they hold.
        Case{Rec::Details,
             R"({"campus_name":5,"cat_id":null,"total_attempts":[],"title":1,"OT_TITLE":2})",
             ex::details}));

// Value fields keep the JSON form: ta_obtained_marks stays a text, ta_total_marks a number, and an
// empty list in ta_alerts is not turned into null. ta_id is a text and refuses 42, while
// ta_user_id is a value field and holds it. The two cases that give ta_old_attempt_id a 0 or an
// empty text append it by replacing the closing brace, which works only while the default text
// contains a single brace. In the last case both entries are wrong, and ta_is_evaluated is
// reported because it comes first in the input.
INSTANTIATE_TEST_SUITE_P(
    AttemptOverview, ObjectForm,
    ::testing::Values(
        Case{Rec::AttemptOverview, "{}", ex::attempt_overview},
        Case{Rec::AttemptOverview, R"({"ta_started_at":null})", ex::attempt_overview},
        Case{Rec::AttemptOverview,
             R"({"ta_obtained_marks":"7.5","ta_total_marks":7.5,"ta_alerts":[]})",
             with(with(with(ex::attempt_overview, R"("ta_obtained_marks":null)",
                            R"("ta_obtained_marks":"7.5")"),
                       R"("ta_total_marks":null)", R"("ta_total_marks":7.5)"),
                  R"("ta_alerts":null)", R"("ta_alerts":[])")},
        Case{Rec::AttemptOverview, R"({"ta_is_completed":null})",
             "invalid type: null, expected a boolean"},
        Case{Rec::AttemptOverview, R"({"ta_id":42})",
             "invalid type: integer `42`, expected a string"},
        Case{Rec::AttemptOverview, R"({"ta_user_id":42})",
             with(ex::attempt_overview, R"("ta_user_id":null)", R"("ta_user_id":42)")},
        // An optional value that holds none is left out; 0 is written.
        Case{Rec::AttemptOverview, R"({"ta_old_attempt_id":null})", ex::attempt_overview},
        Case{Rec::AttemptOverview, R"({"ta_old_attempt_id":0})",
             with(ex::attempt_overview, "}", R"(,"ta_old_attempt_id":0})")},
        Case{Rec::AttemptOverview, R"({"ta_old_attempt_id":""})",
             with(ex::attempt_overview, "}", R"(,"ta_old_attempt_id":""})")},
        Case{Rec::AttemptOverview, R"({"TA_ID":1,"ta_id ":1,"id":1,"ot_id":1,"questions":null})",
             ex::attempt_overview},
        Case{Rec::AttemptOverview, R"({"ta_is_evaluated":null,"ta_id":1})",
             "invalid type: null, expected a boolean"}));

// A field that holds a record, such as TestAttemptDetails or Option, refuses null and names the
// wanted struct, while UserEmail takes null as empty. Errors from nested records come out
// unchanged: false for ot_id, two records down, is reported as a plain text error. For
// user_attempt_text and correct, null equals absent, but an empty text and false are held and
// written. Swapping correct and Options shows that the first wrong entry in the input wins. In
// Options, [[]] is one option in array form. The last case gives Option second, yet it is written
// first, in field order.
INSTANTIATE_TEST_SUITE_P(
    AttemptRecords, ObjectForm,
    ::testing::Values(
        Case{Rec::AttemptResponse, "{}", ex::attempt_response},
        Case{Rec::AttemptResponse, R"({"TestAttemptDetails":null})",
             "invalid type: null, expected struct TestAttemptDetails"},
        Case{Rec::AttemptResponse, R"({"TestAttemptOverview":"x"})",
             "invalid type: string \"x\", expected struct TestAttemptOverview"},
        Case{Rec::AttemptResponse, R"({"UserEmail":null})", ex::attempt_response},
        Case{Rec::AttemptResponse, R"({"UserEmail":1})",
             "invalid type: integer `1`, expected a string"},
        Case{Rec::AttemptResponse, R"({"TestAttemptDetails":{"TestDetails":{"ot_id":false}}})",
             "invalid type: boolean `false`, expected a string"},
        Case{
            Rec::AttemptResponse,
            R"({"TestAttemptDetails":{"Questions":[{"Options":[{},{"is_user_attempted":"no"}]}]}})",
            "invalid type: string \"no\", expected a boolean"},
        Case{Rec::AttemptDetails, R"({"TestDetails":null})",
             "invalid type: null, expected struct TestDetails"},
        Case{Rec::AttemptDetails, R"({"TestDetails":7})",
             "invalid type: integer `7`, expected struct TestDetails"},
        Case{Rec::AttemptDetails, R"({"Questions":{}})", "invalid type: map, expected a sequence"},
        Case{Rec::AttemptDetails, R"({"Questions":null})",
             "invalid type: null, expected a sequence"},
        Case{Rec::AttemptDetails, R"({"Questions":[null]})",
             "invalid type: null, expected struct QuestionDTO"},
        Case{Rec::AttemptDetails, R"({"questions":5,"testdetails":null})", ex::attempt_details},
        Case{Rec::QuestionDTO, "{}", ex::question_dto},
        Case{Rec::QuestionDTO, R"({"user_attempt_text":null,"correct":null})", ex::question_dto},
        Case{Rec::QuestionDTO, R"({"user_attempt_text":"","correct":false})",
             with(ex::question_dto, R"(,"Options")",
                  R"(,"user_attempt_text":"","correct":false,"Options")")},
        Case{Rec::QuestionDTO, R"({"correct":"true"})",
             "invalid type: string \"true\", expected a boolean"},
        Case{Rec::QuestionDTO, R"({"correct":1})", "invalid type: integer `1`, expected a boolean"},
        Case{Rec::QuestionDTO, R"({"user_attempt_text":[]})",
             "invalid type: sequence, expected a string"},
        Case{Rec::QuestionDTO, R"({"Options":null})", "invalid type: null, expected a sequence"},
        Case{Rec::QuestionDTO, R"({"Question":null})",
             "invalid type: null, expected struct OnlineTestQuestion"},
        Case{Rec::QuestionDTO, R"({"Options":[null]})",
             "invalid type: null, expected struct OptionDTO"},
        Case{Rec::QuestionDTO, R"({"Options":[[]]})",
             with(ex::question_dto, R"("Options":[])", R"("Options":[)" + ex::option_dto + "]")},
        Case{Rec::QuestionDTO, R"({"correct":"x","Options":[null]})",
             "invalid type: string \"x\", expected a boolean"},
        Case{Rec::QuestionDTO, R"({"Options":[null],"correct":"x"})",
             "invalid type: null, expected struct OptionDTO"},
        Case{Rec::QuestionDTO, R"({"options":null,"question":1})", ex::question_dto},
        Case{Rec::OptionDTO, R"({"is_user_attempted":null})",
             "invalid type: null, expected a boolean"},
        Case{Rec::OptionDTO, R"({"Option":false})",
             "invalid type: boolean `false`, expected struct TestOption"},
        Case{Rec::OptionDTO, R"({"is_user_attempted":true,"Option":{"oto_is_answer":true}})",
             R"({"Option":)" + with(ex::option, "false", "true") +
                 R"(,"is_user_attempted":true})"}));

// overview refuses null, while null in details or attempts reads as none and leaves the key out.
// An empty array is not none: attempts is then written as an empty list, and details reads it as
// an array form with no fields given, so a default record is written. The expected texts replace
// the final }} by a brace that closes the overview, the added members and a last brace. With
// attempts 5 ahead of overview null, the sequence error is reported. The last two cases show that
// the outermost value is checked too, with TestData as the struct named.
INSTANTIATE_TEST_SUITE_P(
    TestData, ObjectForm,
    ::testing::Values(
        Case{Rec::TestData, "{}", ex::test_data},
        Case{Rec::TestData, R"({"overview":null})",
             "invalid type: null, expected struct TestOverview"},
        Case{Rec::TestData, R"({"details":null,"attempts":null})", ex::test_data},
        Case{Rec::TestData, R"({"attempts":[]})", with(ex::test_data, "}}", R"(},"attempts":[]})")},
        Case{Rec::TestData, R"({"attempts":{}})", "invalid type: map, expected a sequence"},
        Case{Rec::TestData, R"({"attempts":[null]})",
             "invalid type: null, expected struct AttemptResponse"},
        Case{Rec::TestData, R"({"attempts":[5]})",
             "invalid type: integer `5`, expected struct AttemptResponse"},
        Case{Rec::TestData, R"({"details":"d"})",
             "invalid type: string \"d\", expected struct TestDetails"},
        Case{Rec::TestData, R"({"details":[]})",
             with(ex::test_data, "}}", R"(},"details":)" + ex::details + "}")},
        Case{Rec::TestData, R"({"Overview":1,"detail":1,"attempt":1})", ex::test_data},
        Case{Rec::TestData, R"({"attempts":5,"overview":null})",
             "invalid type: integer `5`, expected a sequence"},
        Case{Rec::TestData, R"({"details":{},"attempts":[{}]})",
             with(ex::test_data, "}}",
                  R"(},"details":)" + ex::details + R"(,"attempts":[)" + ex::attempt_response +
                      "]}")},
        Case{Rec::TestData, "null", "invalid type: null, expected struct TestData"},
        Case{Rec::TestData, R"("t")", "invalid type: string \"t\", expected struct TestData"}));

}  // namespace
}  // namespace velquor::types::online_tests
