/*
 * Tests how answer keys get into the vault and are listed from it. A single key is kept as the
 * exact text received, while a company's answer carries many keys, which are rewritten compactly
 * and stored one after the other. Syntax, nesting depth and the number of keys are judged over the
 * whole answer before the first is stored; a bad id is noticed only when its turn comes. The
 * listing reads summaries back and leaves out what can no longer be read.
 */
#include "modules/offline_attempts/answer_key_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "attempt_fixture.hpp"
#include "util/json/writer.hpp"

namespace velquor::offline_attempts {
namespace {

using namespace testing;
using types::attempts::TestKeySummary;

// Builds a compact key in the member order that the rewriting keeps, so the same text serves as
// input and as expected stored form. The extra text goes in before the closing brace and must
// bring its own leading comma.
std::string key_text(std::string_view id, std::string_view sections = "[]", std::string_view extra = "") {
    return R"({"placement_id":")" + std::string(id) + R"(","version_hash":"v1","given_time":30,"sections":)" +
           std::string(sections) + std::string(extra) + "}";
}

class AnswerKeys : public ::testing::Test, public VaultFixture {
protected:
    // Reads the vault directly, past the code under test, and gives nullopt when nothing is stored
    // under the id.
    std::optional<std::string> stored(std::string_view id) {
        return offline_vault::vault_get(*vault, kUser, "answer_keys", id);
    }
    // Runs the store for its error text alone; the result is dropped.
    std::string company(std::string_view body) {
        return error_of([&] { store_company_keys(*vault, kUser, body); });
    }
};

TEST_F(AnswerKeys, OneKeyIsStoredAsReceived) {
    const std::string text = " {\n  \"placement_id\" : \"P1\", \"version_hash\":\"v1\", \"sections\":[]}\n";
    // The text has no given_time, and the summary reports it as 0.
    EXPECT_EQ(store_answer_key(*vault, kUser, "P1", text), (TestKeySummary{"P1", "v1", 0, false}));
    EXPECT_EQ(stored("P1"), text);

    // The id asked for and the one in the text are compared with case: "p1" is not "P1".
    EXPECT_EQ(error_of([&] { store_answer_key(*vault, kUser, "p1", key_text("P1")); }),
              "The test's data couldn't be read. Try again.");
    EXPECT_EQ(error_of([&] { store_answer_key(*vault, kUser, "P2", "{not json"); }),
              "The test's data couldn't be read. Try again.");
    // Held to the reader's depth limit, as a company's keys are: 127 levels
    // in all are read, 128 are not, in a member no record reads too.
    const auto nested = [](std::string_view id, int levels) {
        // The key's own object is the first level, so levels - 1 arrays follow: 127 means one
        // object and 126 arrays.
        return key_text(id, "[]", R"(,"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']'));
    };
    EXPECT_EQ(store_answer_key(*vault, kUser, "P3", nested("P3", 127)).placement_id, "P3");
    // 128 is the first depth refused; a million shows that the limit stops the reading itself,
    // well before such nesting could use up the stack.
    for (const int levels : {128, 1000000}) {
        EXPECT_EQ(error_of([&] { store_answer_key(*vault, kUser, "P4", nested("P4", levels)); }),
                  "The test's data couldn't be read. Try again.")
            << levels;
    }
    EXPECT_FALSE(stored("P4").has_value());
    EXPECT_EQ(stored("p1"), std::nullopt);
    EXPECT_EQ(error_of([&] { store_answer_key(*vault, 0, "P1", key_text("P1")); }), "A signed-in student is needed.");
}

// The source must be exactly "CODE" and the section must hold at least one question. One such
// section is enough, wherever it stands in the list.
TEST_F(AnswerKeys, HasCodeNeedsAnUpperCaseCodeSectionWithQuestions) {
    struct Case {
        const char* sections;
        bool has_code;
    } cases[] = {
        {R"([{"id":"s","source":"CODE","marking_type":"N","question_ids":["c1"]}])", true},
        {R"([{"id":"s","source":"CODE","marking_type":"N","question_ids":[]}])", false},
        {R"([{"id":"s","source":"code","marking_type":"N","question_ids":["c1"]}])", false},
        {R"([{"id":"s","source":"MCQ","marking_type":"N","question_ids":["q"]},)"
         R"({"id":"t","source":"CODE","marking_type":"N","question_ids":["c"]}])",
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store_answer_key(*vault, kUser, "P", key_text("P", c.sections)).has_code, c.has_code) << c.sections;
}

TEST_F(AnswerKeys, CompanyBodies) {
    const std::string a = key_text("A");
    EXPECT_EQ(json::write_text(store_company_keys(*vault, kUser, R"({"keys":[],"skipped":[]})")),
              R"({"held":[],"skipped":[]})");
    // The unknown member "n" is read over and does not come back in the result.
    EXPECT_EQ(json::write_text(store_company_keys(
                  *vault, kUser, R"({"keys":[],"skipped":[{"placement_id":"X","message":"not yet","n":1}]})")),
              R"({"held":[],"skipped":[{"placement_id":"X","message":"not yet"}]})");
    // Arrays can stand for objects, with members told by position. The outer array holds just the
    // list of keys, so the skipped tests may be left out.
    EXPECT_EQ(json::write_text(store_company_keys(*vault, kUser, "[[" + a + "]]")),
              R"({"held":[{"placement_id":"A","version_hash":"v1","given_time":30,"has_code":false}],"skipped":[]})")
        << "positional form";

    // "keys" has to be there, and null does not count as an empty list. "[]" lacks it,
    // "[[],[],[]]" has an element too many, and a repeated "keys" is refused at this level, unlike
    // a repeated member inside a key.
    const char* unreadable[] = {
        R"({"skipped":[]})", R"({"keys":null})", R"({"keys":[],"skipped":null})",
        R"({"keys":[],"skipped":[{"placement_id":"X","message":null}]})", "[]", R"([[],[],[]])", "7",
        R"({"keys":[],"keys":[]})",
    };
    for (const char* body : unreadable) EXPECT_EQ(company(body), std::string(kKeysUnreadable)) << body;
}

TEST_F(AnswerKeys, CompanyStoresKeyByKeyAsCompactText) {
    const std::string spaced = "{ \"placement_id\" : \"A\",\n \"version_hash\" : \"v1\", \"sections\" : [ ] }";
    const std::string second = key_text("B2");
    // The order A, B2, A matters: the first A has no given_time and the last has 30, which tells
    // the two apart in the result and in the vault.
    const std::string body = R"({"keys":[)" + spaced + "," + second + "," + key_text("A") + "]}";
    const auto result = store_company_keys(*vault, kUser, body);
    ASSERT_EQ(result.held.size(), 3u) << "a repeated id is stored twice and held twice";
    EXPECT_EQ(result.held[0].given_time, 0u);
    EXPECT_EQ(result.held[2].given_time, 30u);
    EXPECT_EQ(stored("A"), key_text("A")) << "the later one replaced the earlier";
    EXPECT_EQ(stored("B2"), second);

    // A hyphen, a space, an empty id, a letter beyond ASCII and a number in place of a string:
    // each is refused with the text for the whole answer.
    for (const char* bad_id : {R"("C-1")", R"("C 1")", R"("")", R"("\u00e9")", "5"}) {
        SCOPED_TRACE(bad_id);
        const std::string entry = std::string(R"({"placement_id":)") + bad_id + R"(,"version_hash":"v","sections":[]})";
        EXPECT_EQ(company(R"({"keys":[)" + key_text("K1") + "," + key_text("K2") + "," + entry + "]}"),
                  std::string(kKeysUnreadable));
        EXPECT_TRUE(stored("K1") && stored("K2")) << "the keys before it stay stored";
    }
    // The id is fine here but the version and the sections are absent, so the text for a single
    // unreadable key is told instead.
    EXPECT_EQ(company(R"({"keys":[{"placement_id":"K3"}]})"), std::string(kKeyUnreadable)) << "not an answer key";
    EXPECT_EQ(company(R"({"keys":[7]})"), std::string(kKeysUnreadable));
    EXPECT_EQ(stored("K3"), std::nullopt);
}

TEST_F(AnswerKeys, CompanyKeysAreWrittenBackAsTheReaderAndWriterWould) {
    const struct {
        std::string entry;
        std::string stored;
    } cases[] = {
        {"{ \"placement_id\" : \"A\", \"version_hash\" : \"v\\u0031\", \"sections\" : [ ], \"n\" : [ 1.50, -0, 1e2 ] }",
         R"({"placement_id":"A","version_hash":"v1","sections":[],"n":[1.5,-0.0,100.0]})"},
        // A repeated member keeps its first place and its last value.
        {R"({"placement_id":"B","x":1,"version_hash":"v1","x":{"y":2,"y":3},"sections":[]})",
         R"({"placement_id":"B","x":{"y":3},"version_hash":"v1","sections":[]})"},
        {R"({"placement_id":"C-1","version_hash":"v1","sections":[],"placement_id":"C"})",
         R"({"placement_id":"C","version_hash":"v1","sections":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto result = store_company_keys(*vault, kUser, R"({"keys":[)" + c.entry + "]}");
        ASSERT_EQ(result.held.size(), 1u);
        // In the last entry the id "C-1" would be refused, but the later "C" replaces it before
        // the id is checked, so the key is stored under C.
        EXPECT_EQ(stored(result.held[0].placement_id), c.stored);
    }
}

TEST_F(AnswerKeys, CompanyAnswerIsHeldToTheReadersDepthLimitWhole) {
    // 127 levels are read, a 128th is not: in a member passed over too, and
    // within a key counted from the answer's top.
    const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    const auto result =
        store_company_keys(*vault, kUser, R"({"meta":)" + nested(126) + R"(,"keys":[)" + key_text("A") + "]}");
    ASSERT_EQ(result.held.size(), 1u);
    EXPECT_EQ(stored("A"), key_text("A"));
    EXPECT_EQ(company(R"({"meta":)" + nested(127) + R"(,"keys":[)" + key_text("B") + "]}"),
              std::string(kKeysUnreadable));
    EXPECT_EQ(stored("B"), std::nullopt);
    // {"keys":[{…,"x":…}]}: three levels before the member's own.
    const std::string c = key_text("C", "[]", R"(,"x":)" + nested(124));
    // Three levels and 124 arrays make 127 again. On its own this key could nest two levels
    // deeper, since it would then start at level one.
    EXPECT_EQ(store_company_keys(*vault, kUser, R"({"keys":[)" + c + "]}").held.size(), 1u);
    EXPECT_EQ(stored("C"), c);
    EXPECT_EQ(company(R"({"keys":[)" + key_text("D", "[]", R"(,"x":)" + nested(125)) + "]}"),
              std::string(kKeysUnreadable));
    EXPECT_EQ(stored("D"), std::nullopt);
    // In a member of a skipped test, which its reader passes over.
    const auto with_skipped = [&](std::string id, int n) {
        return R"({"keys":[)" + key_text(id) + R"(],"skipped":[{"placement_id":"X","message":"m","n":)" + nested(n) +
               "}]}";
    };
    EXPECT_EQ(store_company_keys(*vault, kUser, with_skipped("E", 124)).skipped.size(), 1u);
    EXPECT_EQ(company(with_skipped("F", 125)), std::string(kKeysUnreadable));
    // F stands before the member that is too deep and is still not stored, because depth is
    // checked over the whole answer first.
    EXPECT_EQ(stored("F"), std::nullopt);
}

// The last argument lowers the limit to 2, so three small keys are enough to pass it.
TEST_F(AnswerKeys, CompanyAnswerStoresAtMostItsLimitOfKeys) {
    const std::string two = key_text("A") + "," + key_text("B");
    EXPECT_EQ(store_company_keys(*vault, kUser, R"({"keys":[)" + two + "]}", 2).held.size(), 2u);
    for (const std::string& body : {R"({"keys":[)" + two + "," + key_text("C") + "]}",
                                    "[[" + two + "," + key_text("C") + "]]"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(error_of([&] { store_company_keys(*vault, kUser, body, 2); }), std::string(kTooManyKeys));
        // A and B are in the vault from the call that succeeded, so C is the one whose absence can
        // be checked.
        EXPECT_EQ(stored("C"), std::nullopt) << "nothing of an answer past the limit is stored";
    }
    // A fault anywhere in the answer is told before too many keys.
    EXPECT_EQ(error_of([&] {
                  // The comma in [1,] is bad JSON and stands after the three keys, yet its error
                  // wins over the count.
                  store_company_keys(*vault, kUser, R"({"keys":[)" + two + "," + key_text("C") + R"(],"x":[1,]})", 2);
              }),
              std::string(kKeysUnreadable));
}

TEST_F(AnswerKeys, ListingReadsNoQuestions) {
    // Only a key whose questions are read fails on these.
    offline_vault::vault_put(*vault, kUser, "answer_keys", "Q", key_text("Q", "[]", R"(,"questions":5)"));
    offline_vault::vault_put(*vault, kUser, "answer_keys", "R",
                             R"(["R","v1",30,[],{"q1":{"type":7}}])");
    const auto listed = list_test_keys(*vault, kUser);
    ASSERT_EQ(listed.size(), 2u);
    // Neither the number in place of the questions nor the type 7 in q1 hinders the summary, which
    // needs just the members before them.
    EXPECT_EQ(listed[0], (TestKeySummary{"Q", "v1", 30, false}));
    EXPECT_EQ(listed[1], (TestKeySummary{"R", "v1", 30, false}));
    offline_vault::vault_put(*vault, kUser, "answer_keys", "S", R"(["S","v1",30,[],{},6])");
    offline_vault::vault_put(*vault, kUser, "answer_keys", "T", key_text("T", "[]", R"(,"questions":[1,])"));
    // The count stays at two: S and T are left out, and the listing itself does not fail.
    EXPECT_EQ(list_test_keys(*vault, kUser).size(), 2u) << "a sixth element or bad JSON still fails";
}

TEST_F(AnswerKeys, ListingInIdOrderLeavingOutWhatNoLongerReads) {
    EXPECT_TRUE(list_test_keys(*vault, kUser).empty());
    for (const char* id : {"b", "B", "1", "a"}) store_answer_key(*vault, kUser, id, key_text(id));
    // This one unseals properly and fails as JSON, while "Damaged" holds a good key that can no
    // longer be unsealed. The listing passes over both kinds without an error.
    offline_vault::vault_put(*vault, kUser, "answer_keys", "Broken", "{\"placement_id\":");
    offline_vault::vault_put(*vault, kUser, "answer_keys", "Damaged", key_text("Damaged"));
    // The sealed file of "Damaged" loses a byte of its tag.
    const auto file = offline_vault::vault_area_dir(*vault, kUser, "answer_keys") /
                      offline_vault::vault_item_file_name("answer_keys", "Damaged");
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);

    std::vector<std::string> ids;
    for (const TestKeySummary& s : list_test_keys(*vault, kUser)) ids.push_back(s.placement_id);
    // The order is by byte value, not by time of storing or by alphabet: digits, then capitals,
    // then small letters.
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "B", "a", "b"}));
    EXPECT_EQ(error_of([&] { list_test_keys(*vault, -5); }), "A signed-in student is needed.");
}

}  // namespace
}  // namespace velquor::offline_attempts
