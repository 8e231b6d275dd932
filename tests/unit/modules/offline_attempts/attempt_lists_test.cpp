/*
 * Checks the calls that work over stored attempts: listing them, closing those past their grace,
 * and reviewing an ended one against its answer key. Records are saved straight into the vault, so
 * the engine holds no anchor for them and its first tick counts from the stored last_wall_ms. That
 * first meeting behaves differently from later ones, which is why several tests list once before
 * they measure.
 */
#include "modules/offline_attempts/attempt_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attempt_fixture.hpp"
#include "modules/offline_attempts/attempt_commands.hpp"
#include "modules/offline_attempts/attempt_store.hpp"

namespace velquor::offline_attempts {
namespace {

using namespace testing;
using types::attempts::LocalAttempt;
using types::attempts::ReviewItem;

class AttemptLists : public ::testing::Test, public EngineFixture {
protected:
    // A stored attempt this run has not met yet.
    LocalAttempt put(std::string id, std::int64_t started, std::uint32_t minutes = 1) {
        LocalAttempt a = started_attempt(std::move(id));
        a.started_at_ms = started;
        // Set to the fixture's start, so the first tick adds exactly what the test has advanced
        // the clock. The start time passed in affects only the order of the list.
        a.last_wall_ms = static_cast<std::int64_t>(kStartWall);
        a.given_minutes = minutes;
        save_attempt(*vault, kUser, a);
        return a;
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const AttemptState& s : list_attempts(engine, *vault, kUser)) ids.push_back(s.attempt.id);
        return ids;
    }
};

TEST_F(AttemptLists, NothingStored) {
    EXPECT_TRUE(list_attempts(engine, *vault, kUser).empty());
    EXPECT_EQ(close_expired_attempts(engine, *vault, kUser), 0u);
}

TEST_F(AttemptLists, LatestStartFirstThenGreaterId) {
    put("B", 100);
    put("A", 300);
    put("C", 100);
    put("BB", 100);
    put("D", -5);
    // B, BB and C share the start 100 and fall back to comparing ids as text, where "BB" is
    // greater than "B". The negative start must compare as a signed number to come last.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"A", "C", "BB", "B", "D"}));
}

TEST_F(AttemptLists, ListingBringsClocksUpToDateAndSavesThem) {
    put("A", 1);
    clock.advance_ms(4'000);  // closed for four seconds before this run met it
    const auto listed = list_attempts(engine, *vault, kUser);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].attempt.elapsed_ms, 4'000u);
    EXPECT_EQ(load_attempt(*vault, kUser, "A").elapsed_ms, 4'000u);
    // The default limit of one minute less the four seconds: 60,000 - 4,000.
    EXPECT_EQ(listed[0].remaining_ms, 56'000u);
}

// Time that ran on in this run is not written back by a listing: the
// stored wall-clock reading counts it again after a restart. A raised flag
// is written.
TEST_F(AttemptLists, ListingWritesBackOnlyWhatTheTickChanged) {
    put("A", 1, 30);
    list_attempts(engine, *vault, kUser);  // met in this run
    const LocalAttempt stored = load_attempt(*vault, kUser, "A");
    clock.advance_ms(6'000);  // past the save interval
    const auto listed = list_attempts(engine, *vault, kUser);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].attempt.elapsed_ms, 6'000u);
    EXPECT_EQ(load_attempt(*vault, kUser, "A"), stored) << "not written back";

    // A new engine on the same vault stands for a restart: its anchors are gone, so it counts from
    // the stored last_wall_ms. Had the listing saved the elapsed time without also moving that
    // reading, these six seconds would be counted twice.
    AttemptEngine restarted{clock};
    EXPECT_EQ(list_attempts(restarted, *vault, kUser)[0].attempt.elapsed_ms, 6'000u) << "counted again";

    // Moves only the wall clock. The monotonic reading stays where it was, and the disagreement
    // between the two is what raises the flag.
    clock.set_wall_ms(kStartWall + 3'600'000);  // the clock jumps an hour
    list_attempts(restarted, *vault, kUser);
    EXPECT_FALSE(load_attempt(*vault, kUser, "A").flags.empty()) << "the flag is written";
}

TEST_F(AttemptLists, ExpiryEndsOnlyWhatIsPastTheGrace) {
    put("A", 1);
    put("NOLIMIT", 1, 0);
    // Ended before the engine meets it. The full comparison further down would fail if closing so
    // much as updated its clock.
    LocalAttempt ended = put("OLD", 1);
    ended.status = "ENDED";
    save_attempt(*vault, kUser, ended);

    clock.advance_ms(75'000);
    EXPECT_EQ(close_expired_attempts(engine, *vault, kUser), 0u) << "exactly at the limit plus grace";
    EXPECT_EQ(load_attempt(*vault, kUser, "A").status, "STARTED");
    clock.advance_ms(1);
    EXPECT_EQ(close_expired_attempts(engine, *vault, kUser), 1u);
    EXPECT_EQ(close_expired_attempts(engine, *vault, kUser), 0u) << "a second call finds nothing";
    const LocalAttempt a = load_attempt(*vault, kUser, "A");
    EXPECT_EQ(a.status, "ENDED");
    EXPECT_EQ(a.end_reason, "TIME_UP");
    EXPECT_EQ(load_attempt(*vault, kUser, "NOLIMIT").status, "STARTED");
    EXPECT_EQ(load_attempt(*vault, kUser, "OLD"), ended) << "ended ones are not ticked";

    const auto listed = list_attempts(engine, *vault, kUser);
    ASSERT_EQ(listed.size(), 3u);
    // An attempt closed at 75,001 ms keeps reporting that it ran past its grace; ending it does
    // not clear that.
    for (const AttemptState& s : listed) {
        if (s.attempt.id == "A") {
            EXPECT_TRUE(s.past_grace) << "ended attempts are listed with their grace";
        }
    }
}

constexpr std::string_view kListsKey =
    R"({"placement_id":"P1","version_hash":"v1","sections":[],"questions":{)"
    R"("q1":{"type":"SINGLE_CHOICE","correct":["A"],"explanation":"why"},)"
    R"("q2":{"type":"MULTIPLE_CHOICE","correct":["B","C"]},)"
    R"("q3":{"type":"SINGLE_CHOICE","correct":["D"]}}})";

TEST_F(AttemptLists, ReviewOfAnEndedAttemptAgainstItsKey) {
    offline_vault::vault_put(*vault, kUser, "answer_keys", "P1", kListsKey);
    LocalAttempt a = put("A", 1);
    a.answers["S1|q1"] = {"S1", "q1", "  ", 1};   // blank: passed over
    a.answers["S2|q1"] = {"S2", "q1", "A", 2};    // decides q1
    // Not consulted, since the answer from S2 has already settled q1. If the last answer won
    // instead, the review would mark q1 wrong.
    a.answers["S3|q1"] = {"S3", "q1", "B", 3};
    // Given in the opposite order to the key's B, C and still right, so the choices are compared
    // without regard to order.
    a.answers["S1|q2"] = {"S1", "q2", "C,B", 4};
    // Whitespace outside ASCII must count as blank too. The review then gives q3 no verdict at
    // all, rather than a wrong one.
    a.answers["S1|q3"] = {"S1", "q3", "\xe2\x80\x83", 5};  // em space only
    save_attempt(*vault, kUser, a);
    EXPECT_EQ(review_attempt(engine, *vault, kUser, "A"), std::nullopt) << "still started";

    finish_attempt(engine, *vault, kUser, "A", {});
    const auto review = review_attempt(engine, *vault, kUser, "A");
    ASSERT_TRUE(review);
    EXPECT_EQ(*review, (ReviewMap{{"q1", ReviewItem{{"A"}, "why", true}},
                                  {"q2", ReviewItem{{"B", "C"}, std::nullopt, true}},
                                  {"q3", ReviewItem{{"D"}, std::nullopt, std::nullopt}}}));

    LocalAttempt other = put("B", 1);
    other.version_hash = "v2";
    other.status = "ENDED";
    save_attempt(*vault, kUser, other);
    EXPECT_EQ(review_attempt(engine, *vault, kUser, "B"), std::nullopt) << "the key is of another version";
    // An unknown attempt is an error, whereas one that exists but cannot be reviewed gives an
    // empty result.
    EXPECT_EQ(error_of([&] { review_attempt(engine, *vault, kUser, "Z"); }), "That attempt isn't on this computer.");
}

}  // namespace
}  // namespace velquor::offline_attempts
