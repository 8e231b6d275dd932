/*
 * Pins down how two stored answer records pass through JSON: which texts read, which are refused
 * and with what message, and the exact bytes written. json::read_text builds a record from object
 * or array text and the tests compare it as a value, while reads and read_error reduce a refusal
 * to a yes or no or to its message. A stored submission is also sent through to_outgoing to check
 * the shorter form that comes out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/record_reading.hpp"
#include "types/attempts/answer_records.hpp"

namespace velquor::types::attempts {
namespace {

using testing::reads;
using testing::read_error;

// The aggregate s, q, "", 7 shows the member order shared by the array form and the writer. The
// object text gives the same members in another order, with an unknown nested member that is
// skipped.
TEST(LocalAnswer, ReadsEitherFormAndWritesFieldOrder) {
    const LocalAnswer a = json::read_text<LocalAnswer>(
        R"({"at_ms":7,"answered":"","question_id":"q","section_id":"s","extra":{"deep":[1,{"x":null}]}})");
    EXPECT_EQ(a, (LocalAnswer{"s", "q", "", 7}));
    EXPECT_EQ(json::write_text(a), R"({"section_id":"s","question_id":"q","answered":"","at_ms":7})");
    EXPECT_EQ(json::read_text<LocalAnswer>(R"(["s","q","",7])"), a);
    EXPECT_EQ(json::read_text<LocalAnswer>(R"( {"section_id":"s","question_id":"q","answered":"A,B","at_ms":0} )")
                  .answered,
              "A,B");
}

// The upper limit is 2^64 - 1: 18446744073709551615 reads and the next number is refused. Spelling
// counts too, so 3.0 and 1e3 are refused although their values are whole, and so is -0.
TEST(LocalAnswer, AtMsTakesOnlyUnsignedWholeNumbers) {
    auto with_at = [](std::string_view n) {
        return R"({"section_id":"s","question_id":"q","answered":"a","at_ms":)" + std::string(n) + "}";
    };
    EXPECT_EQ(json::read_text<LocalAnswer>(with_at("0")).at_ms, 0u);
    EXPECT_EQ(json::read_text<LocalAnswer>(with_at("18446744073709551615")).at_ms, 18446744073709551615u);
    for (const char* bad : {"-1", "-0", "12.5", "3.0", "1e3", "18446744073709551616", "\"5\"", "null"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(reads<LocalAnswer>(with_at(bad)));
    }
}

TEST(LocalAnswer, Refusals) {
    // When several members are missing, the message names the first in member order: the third
    // text lacks both section_id and at_ms, and section_id is reported.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"section_id":null,"question_id":"q","answered":"a","at_ms":1})", "invalid type: null, expected a string"},
        {R"({"section_id":"s","question_id":"q","answered":"a"})", "missing field `at_ms`"},
        {R"({"question_id":"q","answered":"a"})", "missing field `section_id`"},
        {R"({"section_id":"s","section_id":"t","question_id":"q","answered":"a","at_ms":1})",
         "duplicate field `section_id`"},
        {R"(["s","q","a"])", "invalid length 3, expected struct LocalAnswer with 4 elements"},
        {R"("s|q")", R"(invalid type: string "s|q", expected struct LocalAnswer)"},
        {"null", "invalid type: null, expected struct LocalAnswer"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_error<LocalAnswer>(text), message);
    }
    EXPECT_FALSE(reads<LocalAnswer>(R"(["s","q","a",1,2])"));
}

TEST(LocalCodeSubmission, VerdictMayBeAbsentOrNullButNotRepeated) {
    // No braces here, so each case can append its own verdict and close the object. In the raw
    // string \n stays two characters, a JSON escape that the writer puts back.
    const std::string base = R"("section_id":"c","question_id":"q","language":"python","code":"print(1)\n","at_ms":5)";
    const LocalCodeSubmission absent = json::read_text<LocalCodeSubmission>("{" + base + "}");
    const LocalCodeSubmission null = json::read_text<LocalCodeSubmission>("{" + base + R"(,"verdict":null})");
    EXPECT_FALSE(absent.verdict);
    EXPECT_EQ(absent, null);
    EXPECT_EQ(json::write_text(absent),
              R"({"section_id":"c","question_id":"q","language":"python","code":"print(1)\n","at_ms":5,"verdict":null})");
    // An empty optional does not equal false, so this also proves that the verdict was stored.
    EXPECT_EQ(json::read_text<LocalCodeSubmission>("{" + base + R"(,"verdict":false})").verdict, false);
    // A null verdict still counts as the first occurrence, so the second one is a duplicate.
    EXPECT_EQ(read_error<LocalCodeSubmission>("{" + base + R"(,"verdict":null,"verdict":true})"),
              "duplicate field `verdict`");
    EXPECT_EQ(read_error<LocalCodeSubmission>("{" + base + R"(,"verdict":1})"),
              "invalid type: integer `1`, expected a boolean");
}

// Verdict is the last member, so an array may stop after at_ms. Four elements leave at_ms
// unfilled, and the message gives 4 against the full 6.
TEST(LocalCodeSubmission, ArrayFormOfFiveOrSix) {
    EXPECT_EQ(json::read_text<LocalCodeSubmission>(R"(["c","q","js","x",1])"),
              (LocalCodeSubmission{"c", "q", "js", "x", 1, std::nullopt}));
    EXPECT_EQ(json::read_text<LocalCodeSubmission>(R"(["c","q","js","x",1,true])").verdict, true);
    EXPECT_FALSE(reads<LocalCodeSubmission>(R"(["c","q","js","x",1,true,0])"));
    EXPECT_EQ(read_error<LocalCodeSubmission>(R"(["c","q","js","x"])"),
              "invalid length 4, expected struct LocalCodeSubmission with 6 elements");
    EXPECT_EQ(read_error<LocalCodeSubmission>(R"({"section_id":"c","question_id":"q","code":"x","at_ms":1})"),
              "missing field `language`");
}

// A stored record with no verdict writes "verdict":null, so the member is gone here because of
// what to_outgoing returns, not because the verdict is empty.
TEST(OutgoingCodeSubmission, FiveMembersWithoutVerdict) {
    const LocalCodeSubmission s{"c", "q", "cpp", "int main(){}", 9, std::nullopt};
    EXPECT_EQ(json::write_text(to_outgoing(s)),
              R"({"section_id":"c","question_id":"q","language":"cpp","code":"int main(){}","at_ms":9})");
}

}  // namespace
}  // namespace velquor::types::attempts
