/*
 * Drives the attempt commands against a real vault in a temporary folder and an engine whose clock
 * moves only when a test moves it. A typical test begins an attempt, advances the clock, issues
 * commands, and then reads the record back from the vault, so both the returned state and the
 * saved one are checked. Refusals are compared as text through error_of, which gives "(no error)"
 * when nothing was thrown. The limits below follow from one sum: a one-minute attempt has 60,000
 * ms plus 15,000 ms of grace, so 75,000 is the last millisecond at which work is taken.
 */
#include "modules/offline_attempts/attempt_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attempt_fixture.hpp"
#include "modules/offline_attempts/attempt_store.hpp"
#include "crypto/digest.hpp"
#include "util/json/writer.hpp"
#include "util/log/capture.hpp"

namespace velquor::offline_attempts {
namespace {

using namespace testing;
using types::attempts::BeginAttempt;
using types::attempts::LocalAttempt;

class AttemptCommands : public ::testing::Test, public EngineFixture {
protected:
    AttemptState begin(std::string placement = "P1", std::uint32_t minutes = 1) {
        return begin_attempt(engine, *vault, kUser, BeginAttempt{std::move(placement), "cta", "v1", minutes, {}});
    }
    // Reads the vault without going through the engine, so looking at a record neither ticks its
    // clock nor changes it.
    LocalAttempt stored(const std::string& id) { return load_attempt(*vault, kUser, id); }
    // The section is fixed to "S", which is why the tests find these answers under keys such as
    // "S|q1".
    std::string answer(const std::string& id, std::string q = "q1", std::string text = "A") {
        return error_of([&] { record_answer(engine, *vault, kUser, id, "S", q, text); });
    }
    // An empty verdict stands for code that has not been judged, which is distinct from false,
    // judged wrong.
    std::string submit(const std::string& id, std::string q, std::string code, std::optional<bool> verdict) {
        return error_of([&] { submit_code(engine, *vault, kUser, id, "S", q, "py", code, verdict); });
    }
};

TEST_F(AttemptCommands, BeginMakesANewAttemptAndResumesIt) {
    const AttemptState first = begin("P1", 30);
    const LocalAttempt& a = first.attempt;
    EXPECT_EQ(a.id.size(), 26u);
    EXPECT_EQ(a.status, "STARTED");
    EXPECT_EQ(a.started_at_ms, static_cast<std::int64_t>(kStartWall));
    EXPECT_EQ(a.revision, 1u);
    EXPECT_EQ(a.sync_state, "waiting");
    EXPECT_EQ(first.remaining_ms, 30u * 60'000);
    EXPECT_FALSE(first.past_grace);
    EXPECT_EQ(stored(a.id), a);

    clock.advance_ms(2'000);
    // Placement aside, the input differs from the first call, so a resume that took anything from
    // it would show in the checks below.
    const AttemptState again = begin_attempt(engine, *vault, kUser, BeginAttempt{"P1", std::nullopt, "v9", 5, {}});
    EXPECT_EQ(again.attempt.id, a.id);
    EXPECT_EQ(again.attempt.given_minutes, 30u) << "the stored attempt wins over the new input";
    EXPECT_EQ(again.attempt.version_hash, "v1");
    EXPECT_EQ(again.attempt.elapsed_ms, 2'000u);

    EXPECT_NE(begin("P2").attempt.id, a.id) << "another placement gets its own attempt";
}

// Begin finds the placement's open attempt through the guide kept beside
// the attempts: made from the attempts when data from before it has none,
// made anew when it does not read, and never opening the other attempts.
TEST_F(AttemptCommands, BeginFindsTheOpenAttemptWithoutOpeningTheOthers) {
    // Writes raw text straight into the vault, so the test can plant records that begin would not
    // make and that have no guide entry.
    const auto put = [&](std::string_view key, std::string_view value) {
        offline_vault::vault_put(*vault, kUser, "local_attempts", key, value);
    };
    // Stored as an earlier version stored it: no guide.
    put("01LEGACY", types::attempts::write_local_attempt(started_attempt("01LEGACY", "P1")));
    // Valid JSON, but without the other members of an attempt. Opening it leaves a log record,
    // which lets the test use the log count to tell whether begin looked through the attempts.
    put("02ENDED", R"({"id":"02ENDED"})");
    log::LogCapture logs;
    EXPECT_EQ(begin("P1").attempt.id, "01LEGACY");
    EXPECT_EQ(logs.records().size(), 1u) << "the first look opens every attempt once";

    // Planted after the guide was made. A begin that still went through all attempts would trip
    // over it and raise the log count to two.
    put("03BAD", "not json");
    EXPECT_EQ(begin("P1").attempt.id, "01LEGACY");
    EXPECT_EQ(logs.records().size(), 1u) << "no other attempt was opened";
    const std::string other = begin("P2").attempt.id;
    EXPECT_EQ(begin("P2").attempt.id, other);
    EXPECT_EQ(logs.records().size(), 1u);

    // The entry for P1 no longer opens.
    const std::string entry = offline_vault::vault_item_file_name("local_attempts", "open_" + crypto::sha256_hex("P1"));
    const auto entry_file = dir.path() / "placement_offline" / "vault" / std::to_string(kUser) / "local_attempts" / entry;
    // Guards the test itself: if the file name were derived wrongly, the write below would create
    // an unrelated file, and the checks would pass with the guide entry undamaged.
    ASSERT_TRUE(std::filesystem::exists(entry_file));
    velquor::testing::write_file(entry_file, std::string(60, 'x'));
    EXPECT_EQ(begin("P1").attempt.id, "01LEGACY");
    // Damage to the entry of P1 must not cost P2 its open attempt when the guide is made again.
    EXPECT_EQ(begin("P2").attempt.id, other);

    // The guide is not an attempt.
    for (const LocalAttempt& listed : list_attempt_records(*vault, kUser)) EXPECT_FALSE(listed.id.starts_with("open_"));
    EXPECT_EQ(error_of([&] { stored("open_guide"); }), "That attempt isn't on this computer.");
}

// An entry whose attempt is gone (its save was cut short) or no longer open
// names nothing: begin starts afresh.
TEST_F(AttemptCommands, AnEntryNamingNoOpenAttemptIsPassedOver) {
    const std::string first = begin("P1").attempt.id;
    // Deletes the attempt but not its guide entry, which leaves the entry pointing at a record
    // that does not exist.
    offline_vault::vault_delete(*vault, kUser, "local_attempts", first);
    const std::string second = begin("P1").attempt.id;
    EXPECT_NE(second, first);
    EXPECT_EQ(error_of([&] { finish_attempt(engine, *vault, kUser, second, {}); }), "(no error)");
    EXPECT_NE(begin("P1").attempt.id, second);
}

TEST_F(AttemptCommands, BeginWithoutLimitNeverRunsOut) {
    // Zero minutes means no limit, so there is no remaining time to report and no grace to pass,
    // even after the 1,000,000,000 ms (over eleven days) below.
    const AttemptState s = begin("P1", 0);
    EXPECT_EQ(s.remaining_ms, std::nullopt);
    clock.advance_ms(1'000'000'000);
    EXPECT_EQ(answer(s.attempt.id), "(no error)");
    EXPECT_EQ(submit(s.attempt.id, "q1", "x", std::nullopt), "(no error)");
    const AttemptState later = attempt_state(engine, *vault, kUser, s.attempt.id);
    EXPECT_EQ(later.remaining_ms, std::nullopt);
    EXPECT_FALSE(later.past_grace);
}

TEST_F(AttemptCommands, BeginEndsAnAttemptPastItsGraceAndStartsAfresh) {
    const std::string old_id = begin("P1", 1).attempt.id;
    // One millisecond past 60,000 + 15,000, the earliest moment at which begin may no longer
    // resume the attempt.
    clock.advance_ms(75'001);
    const AttemptState fresh = begin("P1", 1);
    EXPECT_NE(fresh.attempt.id, old_id);
    EXPECT_EQ(fresh.attempt.elapsed_ms, 0u);
    // Nobody called finish: begin itself ended the old attempt and saved that before handing out
    // the new one.
    const LocalAttempt old = stored(old_id);
    EXPECT_EQ(old.status, "ENDED");
    EXPECT_EQ(old.end_reason, "TIME_UP");
}

TEST_F(AttemptCommands, AnswersCountUpToTheEndOfTheGrace) {
    const std::string id = begin("P1", 1).attempt.id;
    clock.advance_ms(75'000);
    EXPECT_EQ(answer(id, "q1", ""), "(no error)") << "exactly at the limit plus grace; empty text kept";
    LocalAttempt a = stored(id);
    EXPECT_EQ(a.answers.at("S|q1").answered, "");
    // The time of an answer is the elapsed time of the attempt, not a wall-clock reading.
    EXPECT_EQ(a.answers.at("S|q1").at_ms, 75'000u);
    // Revision 1 came from begin and 2 from this answer.
    EXPECT_EQ(a.revision, 2u);

    clock.advance_ms(1);
    EXPECT_EQ(answer(id, "q2"), "TIME_UP");
    a = stored(id);
    // A refused command still saves its tick. The record therefore holds 75,001 ms although the
    // answer that caused the save is absent.
    EXPECT_EQ(a.elapsed_ms, 75'001u) << "the clock update is kept";
    EXPECT_FALSE(a.answers.contains("S|q2"));
    EXPECT_EQ(a.status, "STARTED") << "refused, not ended";
    EXPECT_EQ(submit(id, "q1", "x", true), "TIME_UP");
    EXPECT_EQ(error_of([&] { save_code_draft(engine, *vault, kUser, id, "q1", "py", "x"); }), "(no error)")
        << "drafts are still taken";

    finish_attempt(engine, *vault, kUser, id, {});
    // The clock still stands past the grace, so this also shows that the ended status is tested
    // before the time: the reply changes from TIME_UP to ATTEMPT_ENDED.
    EXPECT_EQ(answer(id), "ATTEMPT_ENDED");
    EXPECT_EQ(submit(id, "q1", "y", std::nullopt), "ATTEMPT_ENDED");
}

TEST_F(AttemptCommands, CodeLengthIsCheckedFirstInBytes) {
    const std::string id = begin().attempt.id;
    const std::string limit(kMaxCodeBytes, 'x');
    EXPECT_EQ(error_of([&] { save_code_draft(engine, *vault, kUser, id, "q", "py", limit); }), "(no error)");
    EXPECT_EQ(submit(id, "q", limit, std::nullopt), "(no error)");

    std::string wide;
    // Each character takes three bytes, so this text has only 30,000 characters. A limit that
    // counted characters would see a third of the size that has to be refused.
    for (int i = 0; i < 30'000; ++i) wide += "\xe2\x82\xac";  // 90,000 bytes
    for (const std::string& code : {limit + "x", wide}) {
        // No attempt "nope" exists, yet the reply is about length, so the size is checked before
        // the attempt is looked up.
        EXPECT_EQ(error_of([&] { save_code_draft(engine, *vault, kUser, "nope", "q", "py", code); }),
                  "This code is too long to save.");
        EXPECT_EQ(error_of([&] { submit_code(engine, *vault, kUser, "nope", "S", "q", "py", code, {}); }),
                  "This code is too long to submit.");
    }
    // The counterpart to the loop: with no code to measure, the same id gets the reply for an
    // unknown attempt.
    EXPECT_EQ(answer("nope"), "That attempt isn't on this computer.");
}

TEST_F(AttemptCommands, DraftsPerQuestionAndLanguage) {
    const std::string id = begin().attempt.id;
    const auto save = [&](std::string q, std::string lang, std::string code) {
        save_code_draft(engine, *vault, kUser, id, q, lang, code);
    };
    save("q1", "py", "old");
    save("q1", "py", "new");
    // The bar also separates the parts of answer keys, so a language containing one must come back
    // whole and not be cut at the bar.
    save("q1", "c|x", "bar in language");
    // "q1" is a prefix of "q10", so a lookup by bare prefix would wrongly return this draft for
    // q1.
    save("q10", "py", "other question");
    EXPECT_EQ(code_drafts_for_question(engine, *vault, kUser, id, "q1"),
              (std::map<std::string, std::string>{{"c|x", "bar in language"}, {"py", "new"}}));
    EXPECT_EQ(stored(id).revision, 1u) << "drafts change no revision";

    finish_attempt(engine, *vault, kUser, id, {});
    const LocalAttempt ended = stored(id);
    save("q1", "py", "after the end");
    EXPECT_EQ(stored(id), ended) << "accepted, not stored";
}

TEST_F(AttemptCommands, SameSubmissionAgainOnlyUpdatesItsVerdict) {
    const std::string id = begin().attempt.id;
    ASSERT_EQ(submit(id, "q1", "print(1)", false), "(no error)");
    // Moves the time on so that a resubmission stored as new, or one that overwrote the old time,
    // would show at_ms 3,000 instead of 0.
    clock.advance_ms(3'000);
    ASSERT_EQ(submit(id, "q1", "print(1)", std::nullopt), "(no error)");
    LocalAttempt a = stored(id);
    ASSERT_EQ(a.code_submissions.size(), 1u);
    EXPECT_EQ(a.code_submissions[0].verdict, false) << "no verdict keeps the old one";
    EXPECT_EQ(a.code_submissions[0].at_ms, 0u);
    // Begin gives 1 and the two submissions 2 and 3: a repeat raises the revision even though it
    // adds no entry.
    EXPECT_EQ(a.revision, 3u);
    ASSERT_EQ(submit(id, "q1", "print(1)", true), "(no error)");
    EXPECT_EQ(stored(id).code_submissions[0].verdict, true);
}

TEST_F(AttemptCommands, AtMostFiveSubmissionsPerQuestion) {
    // The sixth submission to a question pushes one out: the earliest wrong one, else the earliest
    // unjudged, else the oldest. In the first case indexes 2 and 4 are wrong, so 2 goes, although
    // the unjudged one at 1 is older. The new submission takes part in the choice, so in the last
    // case it is itself dropped, being the only one not judged right.
    struct Case {
        const char* name;
        std::vector<std::optional<bool>> verdicts;  // six, in order
        std::size_t removed;
    } cases[] = {
        {"first wrong goes", {true, std::nullopt, false, true, false, true}, 2},
        {"then first unjudged", {true, std::nullopt, true, std::nullopt, true, true}, 1},
        {"then the oldest", {true, true, true, true, true, true}, 0},
        {"a new unjudged one after five right", {true, true, true, true, true, std::nullopt}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name serves as the placement, so each case gets its own attempt and no
        // submissions carry over from the one before.
        const std::string id = begin(c.name).attempt.id;
        // Wrong and older than the rest, this would be the first to go if the limit were counted
        // over the whole attempt and not per question.
        ASSERT_EQ(submit(id, "other", "keep", false), "(no error)");
        for (std::size_t i = 0; i < c.verdicts.size(); ++i)
            ASSERT_EQ(submit(id, "q1", "code" + std::to_string(i), c.verdicts[i]), "(no error)");
        std::vector<std::string> codes;
        for (const auto& s : stored(id).code_submissions) codes.push_back(s.code);
        std::vector<std::string> expected{"keep"};
        for (std::size_t i = 0; i < c.verdicts.size(); ++i)
            if (i != c.removed) expected.push_back("code" + std::to_string(i));
        EXPECT_EQ(codes, expected);
    }
}

TEST_F(AttemptCommands, FinishEndsOnceAndThenAnswersAsItIs) {
    const std::string id = begin().attempt.id;
    clock.advance_ms(10'000);
    const AttemptState done = finish_attempt(engine, *vault, kUser, id, {"q2"});
    EXPECT_EQ(done.attempt.status, "ENDED");
    EXPECT_EQ(done.attempt.end_reason, "SUBMITTED");
    EXPECT_EQ(done.attempt.elapsed_ms, 10'000u);
    EXPECT_EQ(done.attempt.marked, std::vector<std::string>{"q2"});
    // 60,000 - 10,000 ms. The repeated finish must report the same figure, although by then the
    // clock stands at 110,000.
    EXPECT_EQ(done.remaining_ms, 50'000u);

    clock.advance_ms(100'000);
    const AttemptState again = finish_attempt(engine, *vault, kUser, id, {"other"});
    EXPECT_EQ(again, done) << "not ticked, not saved, marked ignored";
}

// Only the answers to a section's own questions count for it, whatever
// sorts beside its ids: "q0" and "q1" fall before the section's one id, "q3"
// after it, and the key knows "q1" and "q3".
TEST_F(AttemptCommands, FinishScoresEachSectionByItsOwnQuestionsAlone) {
    // The key has to be in the vault before finish, which computes the score, and its version_hash
    // matches the "v1" that begin gives the attempt.
    offline_vault::vault_put(*vault, kUser, "answer_keys", "P1",
                             R"({"placement_id":"P1","version_hash":"v1","sections":[{"id":"S","source":"MCQ",)"
                             R"("marking_type":"NEGATIVE","negative_marks":0.25,"question_ids":["q2"]}],)"
                             R"("questions":{"q1":{"type":"SINGLE_CHOICE","correct":["A"]},)"
                             R"("q2":{"type":"SINGLE_CHOICE","correct":["A"]},)"
                             R"("q3":{"type":"SINGLE_CHOICE","correct":["A"]}}})");
    const std::string id = begin().attempt.id;
    for (const char* q : {"q0", "q1", "q2", "q3"}) EXPECT_EQ(answer(id, q, "A"), "(no error)") << q;
    const AttemptState done = finish_attempt(engine, *vault, kUser, id, {});
    ASSERT_TRUE(done.attempt.result);
    const types::attempts::AttemptScore& score = *done.attempt.result;
    ASSERT_EQ(score.sections.size(), 1u);
    // Only q2 belongs to the section, so one right answer out of one gives 1 mark and 100 percent.
    // Counting q1 and q3 as well would make attempted 3.
    EXPECT_EQ(score.sections[0].total_marks, 1u);
    EXPECT_EQ(score.sections[0].attempted, 1u);
    EXPECT_EQ(score.sections[0].correct, 1u);
    EXPECT_EQ(score.sections[0].marks_obtained, 1.0);
    EXPECT_EQ(score.attempted, 1u);
    EXPECT_EQ(score.marks_obtained, 1.0);
    EXPECT_EQ(score.percentage, 100.0);
    EXPECT_EQ(stored(id).result, done.attempt.result) << "the score is saved with the attempt";
}

TEST_F(AttemptCommands, StateIsWrittenWithTheTwoComputedMembersLast) {
    const AttemptState s = begin("P1", 1);
    const std::string text = json::write_text(s);
    EXPECT_TRUE(text.starts_with(R"({"id":")")) << text;
    EXPECT_TRUE(text.ends_with(R"("synced_at_ms":null,"remaining_ms":60000,"past_grace":false})")) << text;
    // Writing directly and writing by way of a JSON value must give the same text, member order
    // included.
    EXPECT_EQ(json::write(json::write_value(s)), text);
}

TEST_F(AttemptCommands, UserIdBelowOneIsRefusedByTheVault) {
    EXPECT_EQ(error_of([&] { begin_attempt(engine, *vault, 0, BeginAttempt{"P", {}, {}, 1, {}}); }),
              "A signed-in student is needed.");
    // No attempt "X" is stored, but the reply concerns the user, so the user id is checked before
    // the attempt is looked up.
    EXPECT_EQ(error_of([&] { attempt_state(engine, *vault, -5, "X"); }), "A signed-in student is needed.");
}

}  // namespace
}  // namespace velquor::offline_attempts
