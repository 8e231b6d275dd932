// Questions and options: the flattened TestV2Question with its two-pass
// read (an `options` error wins), OnlineTestQuestion and TestOption.
#include <gtest/gtest.h>

#include "expected_texts.hpp"
#include "read_write.hpp"

namespace velquor::types::online_tests {
namespace {

using expected::with;
namespace ex = expected;

// Parameter fixture without state of its own: each Case is one row, and the two instantiations
// below share the single test body. Default naming numbers the rows by position, so a row put in
// the middle shifts the test names after it.
class Questions : public ::testing::TestWithParam<Case> {};

// One comparison covers both outcomes, because read_write returns the written text on success and
// the reader's message on failure. Thus `want` holds either a whole JSON text or an error text,
// and both must match to the character, including key order and the lack of spaces.
TEST_P(Questions, ReadsAndWritesBack) {
    const Case& c = GetParam();
    EXPECT_EQ(read_write(c.rec, c.input), c.want) << "input: " << c.input;
}

// The written form of one option whose five members all differ from their defaults. Both suites
// use it as the result of reading ["a","b","c",true,"d"], so it must stay in writer order and
// without spaces.
const std::string kFiveOptions =
    R"({"oto_id":"a","oto_question_id":"b","oto_option":"c","oto_is_answer":true,"oto_blob":"d"})";

// Most wanted texts are the all-defaults text with one part exchanged, so a row also proves that
// the other members stayed at their defaults. The two rows with otq_active and otq_id swapped show
// that input order decides the error, not member order: null first gives the boolean error, 5
// first gives the string error. Null is not treated alike either: it leaves otq_question at its
// default but is an error for otq_active and for options. An option inside the list may still be
// an array, although the question itself may not.
INSTANTIATE_TEST_SUITE_P(
    V2Question, Questions,
    ::testing::Values(
        Case{Rec::V2Question, "{}", ex::v2_question},
        Case{Rec::V2Question, R"({"options":[]})", ex::v2_question},
        Case{Rec::V2Question, R"({"options":null})", "invalid type: null, expected a sequence"},
        Case{Rec::V2Question, R"({"options":{}})", "invalid type: map, expected a sequence"},
        Case{Rec::V2Question, R"({"options":[null]})",
             "invalid type: null, expected struct TestOption"},
        Case{Rec::V2Question, R"({"options":[["a","b","c",true,"d"]]})",
             with(ex::v2_question, R"("options":[])", R"("options":[)" + kFiveOptions + "]")},
        // The options error wins over an earlier question error...
        Case{Rec::V2Question, R"({"otq_id":5,"options":[true]})",
             "invalid type: boolean `true`, expected struct TestOption"},
        Case{Rec::V2Question, R"({"otq_id":5,"options":null})",
             "invalid type: null, expected a sequence"},
        // ...and without one, the first wrong question entry in object order decides.
        Case{Rec::V2Question, R"({"otq_id":5,"options":[]})",
             "invalid type: integer `5`, expected a string"},
        Case{Rec::V2Question, R"({"otq_active":null,"otq_id":5})",
             "invalid type: null, expected a boolean"},
        Case{Rec::V2Question, R"({"otq_id":5,"otq_active":null})",
             "invalid type: integer `5`, expected a string"},
        Case{Rec::V2Question, R"({"otq_question":null})", ex::v2_question},
        Case{Rec::V2Question, R"({"otq_blob":[]})", "invalid type: sequence, expected a string"},
        Case{Rec::V2Question, R"({"otq_blob":"[\"x.png\"]"})",
             with(ex::v2_question, R"("otq_blob":"")", R"("otq_blob":"[\"x.png\"]")")},
        // Marks keep their exact form; an old id of none is left out, 0 is written.
        Case{Rec::V2Question, R"({"otq_marks":2.5})",
             with(ex::v2_question, R"("otq_marks":null)", R"("otq_marks":2.5)")},
        Case{Rec::V2Question, R"({"otq_marks":"2"})",
             with(ex::v2_question, R"("otq_marks":null)", R"("otq_marks":"2")")},
        Case{Rec::V2Question, R"({"otq_marks":{"b":1,"a":[-5,5.0]}})",
             with(ex::v2_question, R"("otq_marks":null)", R"("otq_marks":{"b":1,"a":[-5,5.0]})")},
        Case{Rec::V2Question, R"({"otq_old_ques_id":null})", ex::v2_question},
        Case{Rec::V2Question, R"({"otq_old_ques_id":0,"otq_answer":"x"})",
             with(ex::v2_question, R"("otq_answer":"",)",
                  R"("otq_answer":"x","otq_old_ques_id":0,)")},
        // Keys of other cases, option keys and unknown keys are ignored.
        Case{Rec::V2Question, R"({"Options":null,"OTQ_ID":5,"oto_id":5,"otq_id ":5,"x":{}})",
             ex::v2_question},
        Case{Rec::V2Question, R"({"otq_question":"a","otq_question":"b"})",
             with(ex::v2_question, R"("otq_question":"")", R"("otq_question":"b")")},
        // Object only: no array form.
        Case{Rec::V2Question, "[]", "invalid type: sequence, expected struct TestV2Question"},
        Case{Rec::V2Question, "null", "invalid type: null, expected struct TestV2Question"}));

// These two records also accept an array, whose elements fill the members in written order. A
// short one leaves the rest at defaults: ["a","b","c"] gives false and "" for the last two. One
// that is too long fails, but only after the elements before it were read: with six elements, a
// leading 1 reports the wrong type, while a leading "a" reports length 6. The plain question
// ignores `options`, so null there is no error, unlike in the suite above. Its old id is written
// last, which is why that row replaces the closing brace.
INSTANTIATE_TEST_SUITE_P(
    QuestionAndOption, Questions,
    ::testing::Values(
        Case{Rec::Question, "{}", ex::question},
        Case{Rec::Question, R"({"otq_active":true,"options":null})",
             with(ex::question, R"("otq_active":false)", R"("otq_active":true)")},
        Case{Rec::Question, R"({"otq_id":7})", "invalid type: integer `7`, expected a string"},
        Case{Rec::Question, R"({"otq_old_ques_id":"q"})",
             with(ex::question, "}", R"(,"otq_old_ques_id":"q"})")},
        Case{
            Rec::Question, R"(["1","q","mcq","b","t",3,true,"a",9])",
            R"({"otq_id":"1","otq_question":"q","otq_question_type":"mcq","otq_blob":"b","otq_test_id":"t",)"
            R"("otq_marks":3,"otq_active":true,"otq_answer":"a","otq_old_ques_id":9})"},
        Case{Rec::Question, "5", "invalid type: integer `5`, expected struct OnlineTestQuestion"},
        Case{Rec::Option, "{}", ex::option},
        Case{Rec::Option, R"({"oto_is_answer":null})", "invalid type: null, expected a boolean"},
        Case{Rec::Option, R"({"oto_blob":1.5})",
             "invalid type: floating point `1.5`, expected a string"},
        Case{Rec::Option, R"(["a","b","c",true,"d"])", kFiveOptions},
        Case{
            Rec::Option, R"(["a","b","c"])",
            R"({"oto_id":"a","oto_question_id":"b","oto_option":"c","oto_is_answer":false,"oto_blob":""})"},
        Case{Rec::Option, R"(["a","b","c",false,true])",
             "invalid type: boolean `true`, expected a string"},
        Case{Rec::Option, R"([1,"b","c",false,"e","f"])",
             "invalid type: integer `1`, expected a string"},
        Case{Rec::Option, R"(["a","b","c",false,"e","f"])",
             "invalid length 6, expected fewer elements in array"},
        Case{Rec::Option, R"("x")", "invalid type: string \"x\", expected struct TestOption"}));

}  // namespace
}  // namespace velquor::types::online_tests
