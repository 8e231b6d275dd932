/*
 * Pins the JSON form of two score records by writing each and comparing the exact text, then
 * reading text back and comparing the record or the error message. An AttemptScore holds a list of
 * SectionScore, so its round trip and its errors pass through the section reader too. The tests
 * share no state except the constant section text. Where a message is compared, it is compared
 * whole, so a reworded error or a renamed struct fails here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/record_reading.hpp"
#include "types/attempts/score_records.hpp"

namespace velquor::types::attempts {
namespace {

using testing::reads;
using testing::read_error;

// Serves both as the expected output and as input, so it must stay compact and in field order.
// 2.75 is exact in binary, so comparing the records with equality is sound.
constexpr std::string_view kSection =
    R"({"section_id":"s1","title":"Aptitude","total_marks":10,"attempted":4,"correct":3,"marks_obtained":2.75,)"
    R"("question_source":"MCQ","pending":0})";

TEST(SectionScore, WrittenInFieldOrderAndReadBack) {
    const SectionScore s{"s1", "Aptitude", 10, 4, 3, 2.75, "MCQ", 0};
    EXPECT_EQ(json::write_text(s), kSection);
    EXPECT_EQ(json::read_text<SectionScore>(kSection), s);
    // A double without a fraction keeps its point, 0.0, while the zero counts are written as plain
    // 0.
    const SectionScore whole{"s", "", 5, 0, 0, 0.0, "CODE", 1};
    EXPECT_EQ(json::write_text(whole),
              R"({"section_id":"s","title":"","total_marks":5,"attempted":0,"correct":0,"marks_obtained":0.0,)"
              R"("question_source":"CODE","pending":1})");
}

// An object may leave pending out, which gives 0, but null is refused rather than taken as absent.
// The default is then written out, so such a text does not come back unchanged.
TEST(SectionScore, PendingDefaultsOnlyWhenAbsent) {
    const SectionScore without = json::read_text<SectionScore>(
        R"({"section_id":"s","title":"t","total_marks":1,"attempted":1,"correct":1,"marks_obtained":1,"question_source":"MCQ"})");
    EXPECT_EQ(without.pending, 0u);
    EXPECT_EQ(without.marks_obtained, 1.0);
    // The closing brace in the searched text also checks that pending is the last key.
    EXPECT_NE(json::write_text(without).find(R"("pending":0})"), std::string::npos);
    EXPECT_EQ(read_error<SectionScore>(
                  R"({"section_id":"s","title":"t","total_marks":1,"attempted":1,"correct":1,"marks_obtained":1,)"
                  R"("question_source":"MCQ","pending":null})"),
              "invalid type: null, expected u64");
}

// Only the eighth element, pending, may be left off an array: seven elements give 0, eight set it
// and nine are refused. With six, question_source is missing too, and the message names the full
// length 8, not the shortest accepted length 7.
TEST(SectionScore, ArrayOfSevenEightOrNine) {
    EXPECT_EQ(json::read_text<SectionScore>(R"(["s","t",2,1,1,1.0,"MCQ"])").pending, 0u);
    EXPECT_EQ(json::read_text<SectionScore>(R"(["s","t",2,1,0,0.0,"CODE",1])").pending, 1u);
    EXPECT_FALSE(reads<SectionScore>(R"(["s","t",2,1,0,0.0,"CODE",1,0])"));
    EXPECT_EQ(read_error<SectionScore>(R"(["s","t",2,1,0,0.0])"),
              "invalid length 6, expected struct SectionScore with 8 elements");
}

// A count must be written as an integer even when its value is whole: 15.0 and 1e1 are refused,
// the latter reported by value as 10.0. A negative integer has the right type but a value out of
// range, hence "invalid value".
TEST(SectionScore, CountsAreUnsignedIntegers) {
    const std::string prefix = R"({"section_id":"s","title":"t","total_marks":)";
    const std::string rest = R"(,"attempted":0,"correct":0,"marks_obtained":0,"question_source":"MCQ"})";
    EXPECT_EQ(read_error<SectionScore>(prefix + "15.0" + rest), "invalid type: floating point `15.0`, expected u64");
    EXPECT_EQ(read_error<SectionScore>(prefix + "1e1" + rest), "invalid type: floating point `10.0`, expected u64");
    EXPECT_EQ(read_error<SectionScore>(prefix + "-1" + rest), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read_error<SectionScore>(R"({"section_id":"s","title":"t","total_marks":1,"attempted":0,"correct":0,"marks_obtained":0})"),
              "missing field `question_source`");
}

TEST(AttemptScore, RoundTripWithAndWithoutAccuracy) {
    // The integers 15 and -1 land in double fields and are written as 15.0 and -1.0, while
    // attempted stays 4. An empty accuracy is written as null, not left out.
    AttemptScore score{15, -1, 4, 0, 0, std::nullopt, {}, true};
    const std::string text = json::write_text(score);
    EXPECT_EQ(text,
              R"({"total_marks":15.0,"marks_obtained":-1.0,"attempted":4,"correct_count":0,"percentage":0.0,)"
              R"("accuracy":null,"sections":[],"coding_pending":true})");
    EXPECT_EQ(json::read_text<AttemptScore>(text), score);

    // A third of a hundred has no finite binary form, so it compares equal only if enough digits
    // are written to give back the same double.
    score.accuracy = 100.0 / 3.0;
    score.sections.push_back(json::read_text<SectionScore>(kSection));
    EXPECT_EQ(json::read_text<AttemptScore>(json::write_text(score)), score) << "shortest doubles read back exactly";
}

TEST(AttemptScore, ReadingRules) {
    // Integers are read as doubles in the double fields; accuracy may be absent in an object.
    const AttemptScore s = json::read_text<AttemptScore>(
        R"({"total_marks":15,"marks_obtained":2,"attempted":2,"correct_count":2,"percentage":1e1,"sections":[],)"
        R"("coding_pending":false})");
    EXPECT_EQ(s.total_marks, 15.0);
    EXPECT_EQ(s.percentage, 10.0);
    EXPECT_FALSE(s.accuracy);

    // Leaves the object open after five valid fields, so each case that appends to it fails on the
    // appended part.
    const std::string head = R"({"total_marks":1,"marks_obtained":1,"attempted":1,"correct_count":1,"percentage":100,)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {head + R"("sections":null,"coding_pending":false})", "invalid type: null, expected a sequence"},
        {head + R"("sections":{},"coding_pending":false})", "invalid type: map, expected a sequence"},
        {head + R"("sections":[]})", "missing field `coding_pending`"},
        {head + R"("sections":[],"coding_pending":null})", "invalid type: null, expected a boolean"},
        {head + R"("sections":[5],"coding_pending":false})", "invalid type: integer `5`, expected struct SectionScore"},
        {R"({"marks_obtained":null})", "invalid type: null, expected f64"},
        {R"([1,1,1,1,100,null,[]])", "invalid length 7, expected struct AttemptScore with 8 elements"},
        {R"([1,1,1,1,100])", "invalid length 5, expected struct AttemptScore with 8 elements"},
        {"true", "invalid type: boolean `true`, expected struct AttemptScore"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_error<AttemptScore>(text), message);
    }
    // An array cannot skip accuracy as an object can: its sixth position must be filled, here with
    // null, to reach coding_pending.
    EXPECT_TRUE(reads<AttemptScore>(R"([1,1,1,1,100,null,[],false])"));
    EXPECT_FALSE(reads<AttemptScore>(R"({"total_marks":1e400})")) << "beyond the double range";
}

}  // namespace
}  // namespace velquor::types::attempts
