/*
 * Feeds hand-built attempts and JSON answer keys through the marking code and compares the
 * resulting scores field by field. A test builds its key with parse_answer_key, takes a
 * LocalAttempt from started_attempt, fills it through answer and submit, and hands both to
 * mark_attempt. The helpers that marking leans on, for matching a choice, splitting a list,
 * spotting a blank and picking submissions, are also called directly, so a failure there can be
 * told from one in the totals. Tests share no state; each builds its own attempt.
 */
#include "modules/offline_attempts/marking.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "attempt_fixture.hpp"

namespace velquor::offline_attempts {
namespace {

using testing::started_attempt;
using types::attempts::AnswerKey;
using types::attempts::AttemptScore;
using types::attempts::LocalAttempt;
using types::attempts::PackedTexts;
using types::attempts::LocalCodeSubmission;
using types::attempts::parse_answer_key;

// 1,800,000 + 15,000 = 1,815,000 ms, the last moment that still counts for a 30-minute attempt.
// The deadline test uses this value and the one right after it.
constexpr std::uint64_t kDeadline30 = 30 * 60'000 + 15'000;

// Stores under the joined key, such as "S|q1", so a second call for the same section and question
// replaces the first answer. Without a time the answer is stamped 0, well inside the deadline.
void answer(LocalAttempt& a, std::string section, std::string question, std::string text, std::uint64_t at = 0) {
    a.answers[section + "|" + question] = {section, question, std::move(text), at};
}

// Appends, unlike answer, so one question can gather several submissions. An empty verdict means
// the program has not been judged yet. The code text is numbered by the count before the append
// ("code0", "code1"), which keeps submissions of one attempt distinct.
void submit(LocalAttempt& a, std::string section, std::string question, std::optional<bool> verdict,
            std::uint64_t at = 0) {
    std::string code = "code" + std::to_string(a.code_submissions.size());
    a.code_submissions.push_back({std::move(section), std::move(question), "c", std::move(code), at, verdict});
}

// One choice section "S" over q1..q4 whose right answers are "A", plus the
// given section fields (marking type, negative marks).
AnswerKey choice_key(std::string_view marking = R"("marking_type":"NONE")") {
    // The marking argument is pasted in as raw JSON members between "source" and "question_ids",
    // so it must be valid JSON with no comma at either end; the commas around it are already here.
    return parse_answer_key(std::string(R"({"placement_id":"P1","version_hash":"v1","sections":[)"
                                        R"({"id":"S","title":"Aptitude","source":"MCQ",)") +
                            std::string(marking) +
                            R"(,"question_ids":["q1","q2","q3","q4"]}],"questions":{)"
                            R"("q1":{"type":"SINGLE_CHOICE","correct":["A"]},"q2":{"type":"SINGLE_CHOICE","correct":["A"]},)"
                            R"("q3":{"type":"SINGLE_CHOICE","correct":["A"]},"q4":{"type":"SINGLE_CHOICE","correct":["A"]}}})");
}

// One coding question worth one mark, with 0.5 taken off when it is judged wrong. The key has no
// "questions" object, since a coding section is marked from verdicts and not from listed answers.
AnswerKey code_key() {
    return parse_answer_key(R"({"placement_id":"P1","version_hash":"v1","sections":[{"id":"C","title":"Coding",)"
                            R"("source":"CODE","marking_type":"NEGATIVE","negative_marks":0.5,"question_ids":["c1"]}]})");
}

// Multiple choice compares pieces in any order but exactly: "A, B" splits into "A" and " B", and
// "A,B,B" has three pieces against two. Single choice does not split; the whole text must equal
// one listed answer, so "B" passes against A and B while "A,B" fails. Type names are
// case-sensitive, and a type that is neither of the two is not right even with the listed text.
TEST(AnswerMatchesKey, Table) {
    const PackedTexts ab = {"A", "B"};
    const PackedTexts four = {"4"};
    struct Case {
        const char* type;
        const PackedTexts* correct;
        const char* answered;
        bool right;
    } cases[] = {
        {"MULTIPLE_CHOICE", &ab, "A,B", true},
        {"MULTIPLE_CHOICE", &ab, "B,A", true},
        {"MULTIPLE_CHOICE", &ab, "A, B", false},
        {"MULTIPLE_CHOICE", &ab, "A,B,B", false},
        {"MULTIPLE_CHOICE", &ab, "A", false},
        {"MULTIPLE_CHOICE", &ab, "A,B,", false},
        {"MULTIPLE_CHOICE", &ab, "", false},
        {"SINGLE_CHOICE", &four, "4", true},
        {"SINGLE_CHOICE", &four, " 4", false},
        {"SINGLE_CHOICE", &ab, "B", true},
        {"SINGLE_CHOICE", &ab, "A,B", false},
        {"single_choice", &four, "4", false},
        {"TEXT", &four, "4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.answered);
        EXPECT_EQ(answer_matches_key(c.type, *c.correct, c.answered), c.right);
    }
    // "," splits into two empty pieces, which match two empty key entries. Dropping empty pieces
    // would break this and would also let "A,B," pass as "A,B".
    const PackedTexts empty_piece = {"", ""};
    EXPECT_TRUE(answer_matches_key("MULTIPLE_CHOICE", empty_piece, ",")) << "empty pieces count";
    // A list with n commas gives n + 1 pieces, so "A,,B," gives four, and a text without commas
    // gives one piece, never zero.
    EXPECT_EQ(split_choice_list("A,,B,"), (std::vector<std::string_view>{"A", "", "B", ""}));
    EXPECT_EQ(split_choice_list(""), (std::vector<std::string_view>{""}));
}

// Blank follows the Unicode White_Space property, not just ASCII: the no-break space, the
// ideographic space and the line separator have it, U+200B does not. It matters because a blank
// choice answer counts as not attempted, while any other text can cost marks.
TEST(BlankAnswer, UnicodeWhiteSpaceOnly) {
    EXPECT_TRUE(is_blank_answer(""));
    EXPECT_TRUE(is_blank_answer(" \t\r\n"));
    EXPECT_TRUE(is_blank_answer("\u00A0\u3000\u2028 "));
    EXPECT_FALSE(is_blank_answer(" A "));
    EXPECT_FALSE(is_blank_answer("\u200B")) << "a zero-width space is not white space";
}

// Marks are right answers minus wrong answers times the deduction: 2 - 1 * 0.25 = 1.75, and 0 - 4
// * 0.25 = -1. The deduction applies just for the exact type "NEGATIVE" with a positive amount; in
// the last three rows a wrong answer costs nothing.
TEST(Marking, NegativeMarking) {
    struct Case {
        const char* what;
        const char* marking;
        int right, wrong;
        double marks;
    } cases[] = {
        {"0.25 off, two right one wrong", R"("marking_type":"NEGATIVE","negative_marks":0.25)", 2, 1, 1.75},
        {"0.25 off, one right three wrong", R"("marking_type":"NEGATIVE","negative_marks":0.25)", 1, 3, 0.25},
        {"0.25 off, four wrong", R"("marking_type":"NEGATIVE","negative_marks":0.25)", 0, 4, -1.0},
        {"lower-case marking type", R"("marking_type":"negative","negative_marks":0.25)", 2, 1, 2.0},
        {"negative deduction", R"("marking_type":"NEGATIVE","negative_marks":-0.25)", 2, 1, 2.0},
        {"no deduction given", R"("marking_type":"NEGATIVE")", 2, 1, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalAttempt a = started_attempt("A");
        int q = 1;
        // q runs on through both loops, so wrong answers take the questions after the right ones:
        // two right and one wrong fill q1 to q3 and leave q4 unanswered. A row may not use more
        // than the four questions the key has.
        for (int i = 0; i < c.right; ++i, ++q) answer(a, "S", "q" + std::to_string(q), "A");
        for (int i = 0; i < c.wrong; ++i, ++q) answer(a, "S", "q" + std::to_string(q), "B");
        const AttemptScore s = mark_attempt(a, choice_key(c.marking));
        // Exact comparison of doubles works here because quarters have an exact binary form. A
        // deduction such as 0.1 would need a tolerance.
        EXPECT_EQ(s.marks_obtained, c.marks);
        EXPECT_EQ(s.sections.at(0).marks_obtained, c.marks);
        EXPECT_EQ(s.attempted, static_cast<std::uint64_t>(c.right + c.wrong));
        EXPECT_EQ(s.correct_count, static_cast<std::uint64_t>(c.right));
        EXPECT_EQ(s.total_marks, 4.0);
        // 1.75 of 4 gives 43.75. With four wrong answers the marks stay at -1 but the percentage
        // stops at 0.
        EXPECT_EQ(s.percentage, c.marks > 0 ? c.marks / 4.0 * 100.0 : 0.0) << "never below 0";
        EXPECT_FALSE(s.coding_pending);
    }
}

// The submissions of a question are judged together, not by the latest one. One true verdict makes
// it correct; failing that, one missing verdict leaves it pending; if all are false it is wrong
// and costs 0.5. A pending question counts as attempted but earns and loses nothing.
TEST(Marking, CodingVerdicts) {
    struct Case {
        const char* what;
        std::vector<std::optional<bool>> verdicts;
        std::uint64_t attempted, correct, pending;
        double marks;
    } cases[] = {
        {"false, none: pending", {false, std::nullopt}, 1, 0, 1, 0.0},
        {"false, none, true: correct", {false, std::nullopt, true}, 1, 1, 0, 1.0},
        {"false, false: wrong", {false, false}, 1, 0, 0, -0.5},
        {"none, none, false: pending", {std::nullopt, std::nullopt, false}, 1, 0, 1, 0.0},
        {"no submission", {}, 0, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalAttempt a = started_attempt("A");
        for (const auto& v : c.verdicts) submit(a, "C", "c1", v);
        submit(a, "OTHER", "c1", true);  // another section's program never counts here
        const AttemptScore s = mark_attempt(a, code_key());
        const auto& sec = s.sections.at(0);
        EXPECT_EQ(sec.attempted, c.attempted);
        EXPECT_EQ(sec.correct, c.correct);
        EXPECT_EQ(sec.pending, c.pending);
        EXPECT_EQ(sec.marks_obtained, c.marks);
        EXPECT_EQ(sec.question_source, "CODE");
        EXPECT_EQ(s.coding_pending, c.pending > 0);
        // Pending questions are left out of the divisor. With one attempted and one pending it
        // would be 0, so accuracy is empty; one judged wrong gives 0 / 1, a real accuracy of 0.
        if (c.attempted == c.pending) EXPECT_FALSE(s.accuracy) << "nothing judged";
        else EXPECT_EQ(s.accuracy, static_cast<double>(c.correct) / static_cast<double>(c.attempted - c.pending) * 100.0);
    }
}

TEST(Marking, OnlyWhatCameByTheDeadlineCounts) {
    LocalAttempt a = started_attempt("A");  // 30 minutes
    // The limit is inclusive: an answer at exactly 1,815,000 ms counts, and one a millisecond
    // later is treated as if it had not been given.
    answer(a, "S", "q1", "A", kDeadline30);
    answer(a, "S", "q2", "A", kDeadline30 + 1);
    AttemptScore s = mark_attempt(a, choice_key());
    EXPECT_EQ(s.attempted, 1u);
    EXPECT_EQ(s.correct_count, 1u);

    LocalAttempt code = started_attempt("B");
    submit(code, "C", "c1", true, kDeadline30 + 1);
    EXPECT_EQ(mark_attempt(code, code_key()).attempted, 0u) << "only a late submission: not attempted";
    // The same late submission is dropped when a limit is passed and returned when there is none,
    // so the time filter sits in this helper and the true verdict plays no part.
    EXPECT_TRUE(submissions_for_question(code.code_submissions, "C", "c1", kDeadline30).empty());
    EXPECT_EQ(submissions_for_question(code.code_submissions, "C", "c1", std::nullopt).size(), 1u);

    a.given_minutes = 0;  // no limit: everything counts
    EXPECT_EQ(mark_attempt(a, choice_key()).attempted, 2u);
}

TEST(Marking, ChoiceSectionDetails) {
    // The key lists "s" twice and "gone" without an entry under "questions", so one attempt covers
    // both repeated ids and ids whose right answer is unknown.
    const AnswerKey key = parse_answer_key(
        R"({"placement_id":"P1","version_hash":"v1","sections":[)"
        R"({"id":"S","title":"T","source":"code","marking_type":"NEGATIVE","negative_marks":1,)"
        R"("question_ids":["m","s","gone","s"]}],)"
        R"("questions":{"m":{"type":"MULTIPLE_CHOICE","correct":["B","A"]},"s":{"type":"SINGLE_CHOICE","correct":["4"]}}})");
    LocalAttempt a = started_attempt("A");
    answer(a, "S", "m", "A,B");       // right
    answer(a, "S", "s", "   ");       // blank: not attempted
    answer(a, "S", "gone", "x");      // no entry in the key's questions: wrong
    answer(a, "T", "m", "A,B");       // another section
    answer(a, "S", "unlisted", "A");  // not a question of the section
    const AttemptScore s = mark_attempt(a, key);
    const auto& sec = s.sections.at(0);
    // The distinct ids are m, s and gone. Attempted are m and gone, since s is blank, which gives
    // 1 - 1 = 0 marks and an accuracy of 1 / 2.
    EXPECT_EQ(sec.total_marks, 3u) << "a repeated id counts once";
    EXPECT_EQ(sec.attempted, 2u);
    EXPECT_EQ(sec.correct, 1u);
    EXPECT_EQ(sec.pending, 0u);
    EXPECT_EQ(sec.marks_obtained, 0.0) << "+1 right, -1 for the question the key lacks";
    EXPECT_EQ(sec.question_source, "code") << "not exactly CODE: a choice section";
    EXPECT_EQ(s.accuracy, 50.0);
}

TEST(Marking, TotalsOverSectionsAndEmptyKeys) {
    // Both A and B use the ids "1" to "5". Repeats are merged within a section but not across
    // sections, so the total is 10 + 5 = 15. Section E leaves out its title and question list,
    // which must parse as empty.
    AnswerKey two = parse_answer_key(
        R"({"placement_id":"P1","version_hash":"v1","sections":[)"
        R"({"id":"A","title":"a","source":"MCQ","marking_type":"N","question_ids":["1","2","3","4","5","6","7","8","9","10"]},)"
        R"({"id":"B","title":"b","source":"MCQ","marking_type":"N","question_ids":["1","2","3","4","5"]},)"
        R"({"id":"E","source":"MCQ","marking_type":"N"}]})");
    const AttemptScore s = mark_attempt(started_attempt("A"), two);
    EXPECT_EQ(s.total_marks, 15.0);
    ASSERT_EQ(s.sections.size(), 3u);
    EXPECT_EQ(s.sections[0].total_marks, 10u);
    EXPECT_EQ(s.sections[1].total_marks, 5u);
    EXPECT_EQ(s.sections[2], (types::attempts::SectionScore{"E", "", 0, 0, 0, 0.0, "MCQ", 0}));
    EXPECT_EQ(s.percentage, 0.0);
    EXPECT_FALSE(s.accuracy);

    // With no sections the total is 0, and the percentage must come out as 0 instead of a division
    // by zero.
    const AttemptScore none = mark_attempt(started_attempt("A"), parse_answer_key(
        R"({"placement_id":"P1","version_hash":"v1","sections":[]})"));
    EXPECT_EQ(none, (AttemptScore{0, 0, 0, 0, 0, std::nullopt, {}, false}));
    // Pins the written form: marks keep a decimal point even when whole, counts have none, and an
    // empty accuracy is written as null, not left out.
    EXPECT_EQ(json::write_text(none),
              R"({"total_marks":0.0,"marks_obtained":0.0,"attempted":0,"correct_count":0,"percentage":0.0,)"
              R"("accuracy":null,"sections":[],"coding_pending":false})");
}

TEST(Marking, OnlyPendingCodingQuestions) {
    AnswerKey key = parse_answer_key(R"({"placement_id":"P1","version_hash":"v1","sections":[{"id":"C","source":"CODE",)"
                                     R"("marking_type":"N","question_ids":["c1","c2"]}]})");
    LocalAttempt a = started_attempt("A");
    submit(a, "C", "c1", std::nullopt);
    submit(a, "C", "c2", std::nullopt);
    // Nothing is judged yet, so both questions are attempted and pending, accuracy has no value,
    // and the percentage is 0 of 2.
    const AttemptScore s = mark_attempt(a, key);
    EXPECT_EQ(s.attempted, 2u);
    EXPECT_EQ(s.sections.at(0).pending, 2u);
    EXPECT_TRUE(s.coding_pending);
    EXPECT_FALSE(s.accuracy);
    EXPECT_EQ(s.percentage, 0.0);
}

}  // namespace
}  // namespace velquor::offline_attempts
