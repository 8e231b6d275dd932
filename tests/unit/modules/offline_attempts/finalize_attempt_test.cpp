/*
 * Checks the ending of an attempt: finalize_attempt sets the status and end reason, takes over a
 * marked list if one is given, scores the answers against the stored key and saves the record. It
 * works on the caller's attempt in place and saves last, so memory and vault agree after success
 * but differ after a failed save. The key comes from the vault by placement and version, so a test
 * that expects a score has to store a matching key first.
 */
#include "modules/offline_attempts/finalize_attempt.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "attempt_fixture.hpp"
#include "modules/offline_attempts/attempt_store.hpp"

namespace velquor::offline_attempts {
namespace {

using namespace testing;
using types::attempts::LocalAttempt;

// q2 is listed in the section but has no entry under "questions". It still counts towards the
// total, so one right answer to q1 gives 50 percent.
constexpr std::string_view kFinalizeKey =
    R"({"placement_id":"P1","version_hash":"v1","sections":[{"id":"S","title":"T","source":"MCQ",)"
    R"("marking_type":"NONE","question_ids":["q1","q2"]}],"questions":{"q1":{"type":"SINGLE_CHOICE","correct":["A"]}}})";

class Finalize : public ::testing::Test, public VaultFixture {};

TEST(EndReason, TimeUpOnlyOnceTheLimitIsReached) {
    // 30 minutes are 1,800,000 ms: one millisecond less is still SUBMITTED, and the exact limit is
    // already TIME_UP. A limit of 0 minutes means none, however long the attempt ran.
    struct Case {
        std::uint32_t minutes;
        std::uint64_t elapsed;
        const char* reason;
    } cases[] = {
        {30, 30 * 60'000 - 1, "SUBMITTED"},
        {30, 30 * 60'000, "TIME_UP"},
        {30, 30 * 60'000 + 10'000, "TIME_UP"},
        {0, 999'999'999, "SUBMITTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        LocalAttempt a = started_attempt("A");
        a.given_minutes = c.minutes;
        a.elapsed_ms = c.elapsed;
        EXPECT_EQ(end_reason_for(a), c.reason);
    }
}

TEST_F(Finalize, EndsMarksAndSaves) {
    offline_vault::vault_put(*vault, kUser, "answer_keys", "P1", kFinalizeKey);
    LocalAttempt a = started_attempt("01A");
    a.answers["S|q1"] = {"S", "q1", "A", 5};
    // The given list replaces this one as a whole and keeps its own order, q2 before q1.
    a.marked = {"old"};
    save_attempt(*vault, kUser, a);

    finalize_attempt(*vault, kUser, a, std::vector<std::string>{"q2", "q1"});
    EXPECT_EQ(a.status, "ENDED");
    EXPECT_EQ(a.end_reason, "SUBMITTED");
    EXPECT_EQ(a.marked, (std::vector<std::string>{"q2", "q1"}));
    // Ending counts as a change, from revision 1 to 2, which makes the attempt due for sync again.
    EXPECT_EQ(a.revision, 2u);
    ASSERT_TRUE(a.result);
    EXPECT_EQ(a.result->correct_count, 1u);
    EXPECT_EQ(a.result->percentage, 50.0);
    EXPECT_EQ(load_attempt(*vault, kUser, "01A"), a) << "saved as it stands";
}

// Deductions near the largest double: the sums saturate instead of going to
// -inf, which would be written as null and leave the attempt unreadable.
TEST_F(Finalize, HugeDeductionsStayFiniteAndTheAttemptLoadsAgain) {
    // Section S loses 1e308 twice, and -2e308 is past the largest double of about 1.8e308. Section
    // U loses 1.7e308, which fits by itself, but adding it to S overflows again, so both the
    // section sum and the total have to saturate.
    offline_vault::vault_put(
        *vault, kUser, "answer_keys", "P1",
        R"({"placement_id":"P1","version_hash":"v1","sections":[)"
        R"({"id":"S","title":"T","source":"MCQ","marking_type":"NEGATIVE","negative_marks":1e308,"question_ids":["q1","q2"]},)"
        R"({"id":"U","title":"U","source":"MCQ","marking_type":"NEGATIVE","negative_marks":1.7e308,"question_ids":["q1"]}],)"
        R"("questions":{"q1":{"type":"SINGLE_CHOICE","correct":["A"]},"q2":{"type":"SINGLE_CHOICE","correct":["A"]}}})");
    LocalAttempt a = started_attempt("01A");
    a.answers["S|q1"] = {"S", "q1", "B", 5};
    a.answers["S|q2"] = {"S", "q2", "B", 6};
    a.answers["U|q1"] = {"U", "q1", "B", 7};
    finalize_attempt(*vault, kUser, a);
    ASSERT_TRUE(a.result);
    constexpr double kMax = std::numeric_limits<double>::max();
    EXPECT_EQ(a.result->sections.at(0).marks_obtained, -kMax);
    EXPECT_EQ(a.result->marks_obtained, -kMax);
    // A negative total gives 0 percent, not a negative figure.
    EXPECT_EQ(a.result->percentage, 0.0);
    EXPECT_EQ(load_attempt(*vault, kUser, "01A"), a) << "the written record reads back";
}

TEST_F(Finalize, WithoutAMarkedListTheStoredOneStays) {
    LocalAttempt a = started_attempt("01A");
    a.marked = {"q7"};
    // Past the time limit that started_attempt sets, so the reason is TIME_UP although the call
    // itself is the same as for a submission.
    a.elapsed_ms = 31 * 60'000;
    finalize_attempt(*vault, kUser, a);
    EXPECT_EQ(a.marked, (std::vector<std::string>{"q7"}));
    EXPECT_EQ(a.end_reason, "TIME_UP");
}

TEST_F(Finalize, WithoutAMatchingKeyThereIsNoScore) {
    // The placement fits but the version is v2 where the attempt has v1, so the key counts as
    // absent.
    offline_vault::vault_put(*vault, kUser, "answer_keys", "P1",
                             R"({"placement_id":"P1","version_hash":"v2","sections":[]})");
    LocalAttempt a = started_attempt("01A");
    a.result = types::attempts::AttemptScore{1, 1, 1, 1, 100, 100, {}, false};  // from an earlier ending
    finalize_attempt(*vault, kUser, a);
    EXPECT_FALSE(a.result) << "another version's key is not used and the old score goes";
    EXPECT_EQ(a.status, "ENDED");
    // The attempt was not saved before, so the record read here was written by finalize_attempt
    // itself.
    EXPECT_FALSE(load_attempt(*vault, kUser, "01A").result);
}

TEST_F(Finalize, ASaveFailureIsTheAnswer) {
    LocalAttempt a = started_attempt("01A");
    // The error comes after the fields were changed, so a caller that catches it must not take the
    // attempt for unchanged.
    EXPECT_EQ(error_of([&] { finalize_attempt(*vault, 0, a); }), "A signed-in student is needed.");
    EXPECT_EQ(a.status, "ENDED") << "the in-memory record already holds the new values";
}

}  // namespace
}  // namespace velquor::offline_attempts
