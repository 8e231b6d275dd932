/*
 * Checks the way of a local attempt to the server and back: which saved attempts are due, what
 * record is built from one, and how the server's outcome changes the stored copy. An attempt is
 * due when its revision is above its synced_revision, and also while it is being judged; the
 * synced and refused states hold it back. Applying an outcome moves synced_revision and the state,
 * which in turn decides what the next call hands out. The helpers go through the vault, so the
 * tests see what was stored and not just what is in memory.
 */
#include "modules/offline_attempts/attempt_sync.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "attempt_fixture.hpp"
#include "modules/offline_attempts/attempt_store.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::offline_attempts {
namespace {

using namespace testing;
using types::attempts::LocalAttempt;
using types::attempts::SyncOutcome;

class AttemptSync : public ::testing::Test, public EngineFixture {
protected:
    // The engine's wall clock reads kStartWall too, as synced_at_ms shows further down, so a first
    // clock tick would find no gap and add nothing to elapsed_ms. The returned copy carries the
    // new stamp and can be compared with what is loaded later.
    LocalAttempt put(LocalAttempt a) {
        a.last_wall_ms = static_cast<std::int64_t>(kStartWall);
        save_attempt(*vault, kUser, a);
        return a;
    }
    std::vector<std::string> due() {
        std::vector<std::string> ids;
        for (const auto& o : outgoing_attempts(engine, *vault, kUser)) ids.push_back(o.attempt_id);
        return ids;
    }
    // Reads the attempt back from the vault, so a change that was made but not saved would fail
    // the test.
    LocalAttempt apply(const std::string& id, SyncOutcome o) {
        apply_sync_outcome(engine, *vault, kUser, id, o);
        return load_attempt(*vault, kUser, id);
    }
};

// The fraction is left out when no milliseconds remain and has three digits otherwise:
// 1'714'557'601'250 leaves 250 and ends in ".250". Times before 1970 round down to the second, so
// -1 becomes second 59 plus 999 ms. Years outside 0000 to 9999 carry a sign, and the two int64
// extremes fall back to the text for 0.
TEST(Rfc3339, Forms) {
    struct Case {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00+00:00"},
        {5, "1970-01-01T00:00:00.005+00:00"},
        {1'714'557'600'000, "2024-05-01T10:00:00+00:00"},
        {1'714'557'601'250, "2024-05-01T10:00:01.250+00:00"},
        {-1, "1969-12-31T23:59:59.999+00:00"},
        {-62'167'219'200'000, "0000-01-01T00:00:00+00:00"},
        {-62'167'219'200'001, "-0001-12-31T23:59:59.999+00:00"},
        {253'402'300'800'000, "+10000-01-01T00:00:00+00:00"},
        {std::numeric_limits<std::int64_t>::max(), "1970-01-01T00:00:00+00:00"},
        {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00+00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(rfc3339_utc(c.ms), c.text) << c.ms;
}

TEST_F(AttemptSync, WhatIsDue) {
    put(started_attempt("A"));  // new: revision 1, synced 0
    // Revision 1 is already synced, so there is nothing new to send.
    LocalAttempt same = started_attempt("B");
    same.synced_revision = 1;
    put(same);
    // Also synced up to its revision, but the judging state makes it due all the same.
    LocalAttempt judging = started_attempt("C");
    judging.sync_state = "judging";
    judging.synced_revision = 1;
    put(judging);
    // synced_revision is still 0 here, below revision 1, so it is the state alone that keeps these
    // two out.
    for (const char* state : {"synced", "refused"}) {
        LocalAttempt a = started_attempt(std::string("Z") + state);
        a.sync_state = state;
        put(a);
    }
    EXPECT_EQ(due(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(AttemptSync, OutgoingRecord) {
    LocalAttempt a = started_attempt("A");
    a.started_at_ms = 5;
    a.flags = {"CLOCK_CHANGED"};
    a.marked = {"q2"};
    // Put in as q2 before q1; the record lists them in key order, q1 first.
    a.answers["S|q2"] = {"S", "q2", "B", 2};
    a.answers["S|q1"] = {"S", "q1", "A", 1};
    // The three entries differ in their last value: true, false and unset. The unset one, "wait",
    // is the one that goes out, and without that value.
    a.code_submissions = {{"S", "c1", "py", "ok", 3, true},
                          {"S", "c1", "py", "bad", 4, false},
                          {"S", "c1", "py", "wait", 5, std::nullopt}};
    a.result.emplace();
    a.result->marks_obtained = 3;
    a.result->total_marks = 10;
    put(a);
    const std::string text = json::write_text(attempt_sync_item(engine, *vault, kUser, "A"));
    EXPECT_EQ(text,
              R"({"attempt_id":"A","placement_id":"P1","cta_id":null,"version_hash":"v1","status":"STARTED",)"
              R"("started_at":"1970-01-01T00:00:00.005+00:00","elapsed_ms":0,"clock_flags":["CLOCK_CHANGED"],)"
              R"("marked":["q2"],"answers":[{"section_id":"S","question_id":"q1","answered":"A","at_ms":1},)"
              R"({"section_id":"S","question_id":"q2","answered":"B","at_ms":2}],)"
              R"("code_submissions":[{"section_id":"S","question_id":"c1","language":"py","code":"wait","at_ms":5}],)"
              R"("local_marks":3.0,"local_total":10.0,"revision":1})");

    // While judging, answers and code submissions are left out of the record although the stored
    // attempt still holds both; the clock flags and the marked list still go along.
    a.sync_state = "judging";
    // The marks in the record come from this result, so without it they are unset rather than 0.
    a.result.reset();
    put(a);
    const auto out = outgoing_attempts(engine, *vault, kUser);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].answers.empty());
    EXPECT_TRUE(out[0].code_submissions.empty());
    EXPECT_EQ(out[0].clock_flags, a.flags);
    EXPECT_EQ(out[0].marked, a.marked);
    EXPECT_EQ(out[0].local_marks, std::nullopt);
}

TEST_F(AttemptSync, OutcomesByState) {
    // Attempts begin at revision 3 with 2 synced. "open" takes over the outcome's number, even
    // when that lowers it to 1 or 0. "judging" and "ended" arrive with 9 but stop at 3, the
    // attempt's own revision. "refused" and unknown words leave 2. "OPEN" counts as an unknown
    // word, since case matters: it keeps the reason "why", whereas "open" drops its "r".
    struct Case {
        const char* name;
        SyncOutcome outcome;
        std::uint64_t synced_revision;
        const char* sync_state;
        std::optional<std::string> sync_reason;
        const char* status;
    } cases[] = {
        {"open", {"open", "r", std::nullopt, std::nullopt, 1}, 1, "waiting", std::nullopt, "STARTED"},
        {"open lowers", {"open", std::nullopt, std::nullopt, std::nullopt, 0}, 0, "waiting", std::nullopt, "STARTED"},
        {"judging", {"judging", "r", std::nullopt, std::nullopt, 9}, 3, "judging", std::nullopt, "STARTED"},
        {"ended", {"ended", "r", std::nullopt, json::parse(R"({"score":1})"), 9}, 3, "synced", std::nullopt,
         "ENDED"},
        {"refused", {"refused", "late", std::nullopt, std::nullopt, 9}, 2, "refused", "late", "STARTED"},
        {"refused without reason", {"refused", std::nullopt, std::nullopt, std::nullopt, 9}, 2, "refused",
         std::nullopt, "STARTED"},
        {"upper case", {"OPEN", "why", std::nullopt, std::nullopt, 9}, 2, "waiting", "why", "STARTED"},
        {"other word", {"paused", std::nullopt, "2024-01-01T00:00:00Z", std::nullopt, 9}, 2, "waiting",
         std::nullopt, "STARTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the attempt id, so the cases don't overwrite each other's
        // records.
        LocalAttempt a = started_attempt(c.name);
        a.revision = 3;
        a.synced_revision = 2;
        // Values from an earlier sync, so the checks can tell a field that was kept from one that
        // was replaced or cleared.
        a.sync_reason = "earlier";
        a.server_started_at = "kept";
        a.server_result = json::parse("[1]");
        const LocalAttempt before = put(a);
        const LocalAttempt after = apply(c.name, c.outcome);
        EXPECT_EQ(after.synced_revision, c.synced_revision);
        EXPECT_EQ(after.sync_state, c.sync_state);
        EXPECT_EQ(after.sync_reason, c.sync_reason);
        EXPECT_EQ(after.status, c.status);
        // Holds for "ended" too: an attempt closed by the server gets the status ENDED but no
        // local end reason.
        EXPECT_EQ(after.end_reason, std::nullopt);
        EXPECT_EQ(after.server_started_at, c.outcome.server_started_at.value_or("kept"));
        EXPECT_EQ(after.revision, 3u);
        EXPECT_EQ(after.elapsed_ms, before.elapsed_ms) << "not ticked";
        // Wrapped in a string_view because == on two char pointers would compare addresses, not
        // text.
        if (std::string_view(c.name) == "ended") {
            EXPECT_EQ(after.server_result, c.outcome.result);
            EXPECT_EQ(after.synced_at_ms, static_cast<std::int64_t>(kStartWall));
        } else {
            EXPECT_EQ(after.server_result, before.server_result);
            EXPECT_EQ(after.synced_at_ms, std::nullopt);
        }
    }
}

TEST_F(AttemptSync, EndedOutcomeOnAnEndedAttemptKeepsItsEndAndClearsAnOldResult) {
    LocalAttempt a = started_attempt("A");
    a.status = "ENDED";
    a.end_reason = "SUBMITTED";
    a.server_result = json::parse("1");
    put(a);
    // The outcome brings no result, and "ended" writes even that, so the old value is cleared; the
    // other outcomes tested above leave server_result alone.
    const LocalAttempt after = apply("A", {"ended", std::nullopt, std::nullopt, std::nullopt, 1});
    EXPECT_EQ(after.status, "ENDED");
    EXPECT_EQ(after.end_reason, "SUBMITTED");
    EXPECT_EQ(after.server_result, std::nullopt);
}

TEST_F(AttemptSync, RefusedWaitsForRetryThenIsDueFromTheStart) {
    put(started_attempt("A"));
    // Marks revision 1 as synced, so nothing is due even before the refusal.
    apply("A", {"open", std::nullopt, std::nullopt, std::nullopt, 1});
    EXPECT_TRUE(due().empty());
    apply("A", {"refused", "no", std::nullopt, std::nullopt, 1});
    EXPECT_TRUE(due().empty());

    // Retry sets synced_revision back to 0, which puts revision 1 above it again, so the attempt
    // is due with all its content.
    retry_attempt_sync(engine, *vault, kUser, "A");
    const LocalAttempt a = load_attempt(*vault, kUser, "A");
    EXPECT_EQ(a.sync_state, "waiting");
    EXPECT_EQ(a.synced_revision, 0u);
    EXPECT_EQ(a.sync_reason, std::nullopt);
    EXPECT_EQ(due(), std::vector<std::string>{"A"});

    LocalAttempt synced = started_attempt("S");
    synced.sync_state = "synced";
    put(synced);
    // Retry leaves an attempt that is already synced untouched; otherwise it would be sent a
    // second time.
    retry_attempt_sync(engine, *vault, kUser, "S");
    EXPECT_EQ(load_attempt(*vault, kUser, "S"), synced);
    EXPECT_EQ(attempt_sync_item(engine, *vault, kUser, "S").attempt_id, "S") << "handed out whatever its state";
}

}  // namespace
}  // namespace velquor::offline_attempts
