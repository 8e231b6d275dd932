/*
 * Checks how attempts are written to and read from the offline vault, and when a stored answer key
 * is handed back for an attempt. The fixture can put raw text straight into the vault, which lets
 * a test plant damaged items beside attempts saved the normal way. Loading or saving one attempt
 * reports trouble as an error text, while listing and key lookup carry on without the bad item and
 * log a warning. A log capture has to be open before the call it watches.
 */
#include "modules/offline_attempts/attempt_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attempt_fixture.hpp"
#include "util/log/capture.hpp"

namespace velquor::offline_attempts {
namespace {

using namespace testing;
using types::attempts::LocalAttempt;
using types::attempts::parse_local_attempt;

// Carries the placement P1 and version v1 that started_attempt gives, so a lookup succeeds until a
// test changes one of them.
constexpr std::string_view kStoredKey = R"({"placement_id":"P1","version_hash":"v1","given_time":30,"sections":[]})";

class AttemptStore : public ::testing::Test, public VaultFixture {
protected:
    std::string stored(std::string_view ns, std::string_view key) {
        // A missing item reads as "(none)", so a comparison fails with a readable text instead of
        // touching an empty optional.
        return offline_vault::vault_get(*vault, kUser, ns, key).value_or("(none)");
    }
    void put(std::string_view ns, std::string_view key, std::string_view value) {
        offline_vault::vault_put(*vault, kUser, ns, key, value);
    }
};

TEST_F(AttemptStore, SaveLoadSaveKeepsTheBytes) {
    LocalAttempt a = started_attempt("01HZX3T5Q0AAAAAAAAAAAAAAAA");
    // Keys out of alphabetical order and an integer beside a fraction: if loading reordered them
    // or changed a number's form, the second save would differ from the first.
    a.context = json::Value(json::Object{{"z", 1}, {"a", 2.5}});
    a.answers["S|Q"] = {"S", "Q", "B", 12};
    save_attempt(*vault, kUser, a);
    const std::string first = stored("local_attempts", a.id);
    EXPECT_EQ(first, types::attempts::write_local_attempt(a));

    const LocalAttempt loaded = load_attempt(*vault, kUser, a.id);
    EXPECT_EQ(loaded, a);
    save_attempt(*vault, kUser, loaded);
    EXPECT_EQ(stored("local_attempts", a.id), first);
}

TEST_F(AttemptStore, LoadFailures) {
    EXPECT_EQ(error_of([&] { load_attempt(*vault, kUser, "NOPE"); }), "That attempt isn't on this computer.");
    put("local_attempts", "BAD", R"({"id":"BAD"})");
    EXPECT_EQ(error_of([&] { load_attempt(*vault, kUser, "BAD"); }), "Offline data on this computer is damaged.");
    EXPECT_EQ(stored("local_attempts", "BAD"), R"({"id":"BAD"})") << "the damaged item stays as it was";
    // No attempt "A" is stored either, so this text shows that the user id is judged before a
    // missing item is reported.
    EXPECT_EQ(error_of([&] { load_attempt(*vault, 0, "A"); }), "A signed-in student is needed.");
    EXPECT_EQ(error_of([&] { save_attempt(*vault, -1, started_attempt("A")); }), "A signed-in student is needed.");

    LocalAttempt huge = started_attempt("HUGE");
    // The draft alone fills the whole size limit, so the JSON around it is enough to push the
    // record over.
    huge.code_drafts["q|c"] = std::string(offline_vault::kMaxValueBytes, 'x');
    EXPECT_EQ(error_of([&] { save_attempt(*vault, kUser, huge); }), "That item is too large to save.");
}

TEST_F(AttemptStore, ListingSkipsDamagedRecordsWithAWarning) {
    EXPECT_TRUE(list_attempt_records(*vault, kUser).empty()) << "nothing stored yet";

    // Saved as 03C, then 01A, so the order expected below comes from the ids and not from the
    // order of saving.
    save_attempt(*vault, kUser, started_attempt("03C"));
    save_attempt(*vault, kUser, started_attempt("01A"));
    put("local_attempts", "02B", "not json");
    log::LogCapture capture;
    const std::vector<LocalAttempt> listed = list_attempt_records(*vault, kUser);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "01A");
    EXPECT_EQ(listed[1].id, "03C");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "app_lib::modules::offline_attempts");
    EXPECT_EQ(records[0].message, "[offline attempts] left out 02B: Offline data on this computer is damaged.");
}

TEST_F(AttemptStore, AnswerKeyOnlyForTheSameVersion) {
    LocalAttempt a = started_attempt("A");
    EXPECT_FALSE(load_answer_key(*vault, kUser, a)) << "no key stored";

    put("answer_keys", "P1", kStoredKey);
    const auto key = load_answer_key(*vault, kUser, a);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->given_time, 30u);

    a.version_hash = "V1";
    EXPECT_FALSE(load_answer_key(*vault, kUser, a)) << "letter case counts";
    a.version_hash.reset();
    EXPECT_FALSE(load_answer_key(*vault, kUser, a)) << "an attempt without a version gets no key";
    a.version_hash = "v1";
    // The version fits again, but the lookup goes by placement and nothing is stored under P2.
    a.placement_id = "P2";
    EXPECT_FALSE(load_answer_key(*vault, kUser, a)) << "another placement's key";
}

TEST_F(AttemptStore, UnreadableKeysAreLoggedNotThrown) {
    LocalAttempt a = started_attempt("A");
    put("answer_keys", "P1", R"({"placement_id":"P1","version_hash":"v1"})");
    {
        // The block destroys this capture before the next opens, so the count of one record covers
        // this lookup alone.
        log::LogCapture capture;
        EXPECT_FALSE(load_answer_key(*vault, kUser, a));
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warn);
        // rfind with position 0 tests for a prefix, which leaves the rest of the parser's message
        // open.
        EXPECT_EQ(records[0].message.rfind("[offline attempts] a stored key can't be read: missing field `sections`", 0), 0u)
            << records[0].message;
    }
    {
        log::LogCapture capture;
        a.placement_id = "";  // the vault refuses the item name
        EXPECT_FALSE(load_answer_key(*vault, kUser, a));
        EXPECT_TRUE(capture.contains("[offline attempts] a stored key can't be read: That item name is not valid."));
    }
}

}  // namespace
}  // namespace velquor::offline_attempts
