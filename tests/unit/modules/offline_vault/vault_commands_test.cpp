/*
 * Drives the vault's command functions, which sit above vault_get, vault_put and vault_list and
 * add a refusal of reserved namespaces, a UTF-8 check on reading and a JSON form of the answer.
 * Some tests set up a state through the lower functions that the commands would refuse, then look
 * at it through the commands. Errors are compared by their text, caught with error_of.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures/error_of.hpp"
#include "modules/offline_vault/vault_commands.hpp"
#include "unit/modules/offline_vault/vault_test_support.hpp"

namespace velquor::offline_vault {
namespace {

using namespace vault_test;
using testing::error_of;

class VaultCommands : public VaultTest {};

TEST_F(VaultCommands, ReservedNamespacesAreRefusedBeforeAnythingElse) {
    // Items the attempts keep there directly.
    vault_put(*vault, 1, "local_attempts", "A1", "{}");
    // vault_put has no reserved-namespace check, so it can plant items that the commands below
    // must neither show nor change.
    vault_put(*vault, 1, "answer_keys", "P1", "{}");
    const std::string refused = "That storage area does not exist.";
    for (std::string_view ns : {"local_attempts", "answer_keys"}) {
        // User 0 and the empty key are invalid on their own and would give other messages, so
        // getting this one shows that the reserved check runs before both.
        for (std::int64_t user : {0, 1}) {
            for (std::string_view key : {"", "A1", "P1"}) {
                EXPECT_EQ(error_of([&] { offline_vault_get(*vault, user, ns, key); }), refused);
                EXPECT_EQ(error_of([&] { offline_vault_get_json(*vault, user, ns, key); }), refused);
                EXPECT_EQ(error_of([&] { offline_vault_put(*vault, user, ns, key, "v"); }), refused);
                EXPECT_EQ(error_of([&] { offline_vault_delete(*vault, user, ns, key); }), refused);
            }
            EXPECT_EQ(error_of([&] { vault_list_public(*vault, user, ns); }), refused);
        }
    }
    EXPECT_EQ(vault_get(*vault, 1, "local_attempts", "A1"), "{}") << "untouched";
    EXPECT_EQ(vault_list(*vault, 1, "answer_keys"), std::vector<std::string>{"P1"});

    // Only the exact names are reserved; case variants fail the namespace rule.
    EXPECT_FALSE(is_reserved_namespace("Local_attempts"));
    EXPECT_EQ(error_of([&] { offline_vault_get(*vault, 1, "Local_attempts", "k"); }), refused);
    // The name only starts like a reserved one, so it passes that check and stops at the user
    // check instead.
    EXPECT_EQ(error_of([&] { offline_vault_get(*vault, 0, "local_attempts_2", "k"); }),
              "A signed-in student is needed.");
}

TEST_F(VaultCommands, PutGetListDelete) {
    EXPECT_EQ(offline_vault_get(*vault, 3, "notes", "never"), std::nullopt);
    EXPECT_TRUE(vault_list_public(*vault, 3, "notes").empty());

    offline_vault_put(*vault, 3, "notes", "empty", "");
    offline_vault_put(*vault, 3, "notes", "text", "h\xc3\xa9llo");
    EXPECT_EQ(offline_vault_get(*vault, 3, "notes", "empty"), "");
    EXPECT_EQ(offline_vault_get(*vault, 3, "notes", "text"), "h\xc3\xa9llo");
    EXPECT_EQ(vault_list_public(*vault, 3, "notes"), (std::vector<std::string>{"empty", "text"}));
    offline_vault_delete(*vault, 3, "notes", "text");
    offline_vault_delete(*vault, 3, "notes", "text");
    EXPECT_EQ(vault_list_public(*vault, 3, "notes"), std::vector<std::string>{"empty"});
}

TEST_F(VaultCommands, ValueThatIsNotUtf8IsDamage) {
    // The bytes 0xff and 0xfe never occur in UTF-8; the lower layer stores them, and the refusal
    // comes when a command reads them.
    vault_put(*vault, 3, "notes", "bin", std::string("\xff\xfe", 2));
    EXPECT_EQ(error_of([&] { offline_vault_get(*vault, 3, "notes", "bin"); }),
              "Offline data on this computer is damaged.");
    EXPECT_EQ(error_of([&] { offline_vault_get_json(*vault, 3, "notes", "bin"); }),
              "Offline data on this computer is damaged.");
}

// The command's answer is written from the opened value: the same JSON a
// get and the writer would give.
TEST_F(VaultCommands, TheAnswerIsTheValueAsAJsonString) {
    // A missing item is the bare word null, distinct from the quoted empty string of the first
    // case below.
    EXPECT_EQ(offline_vault_get_json(*vault, 3, "notes", "never"), "null");
    struct Case {
        std::string value;
        std::string json;
    };
    const std::string large(3u << 20, 'q');
    // The cases share the key k, so each put replaces the last value. Quotes, newline and
    // backslash are escaped, é stays as its two raw bytes, and the large value gains just its two
    // quotes: 3145728 bytes become 3145730.
    for (const Case& c : {Case{"", R"("")"}, Case{"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
                          Case{"a \"quote\"\n\\", R"("a \"quote\"\n\\")"}, Case{large, "\"" + large + "\""}}) {
        offline_vault_put(*vault, 3, "notes", "k", c.value);
        EXPECT_EQ(offline_vault_get_json(*vault, 3, "notes", "k"), c.json) << c.value.substr(0, 20);
    }
}

}  // namespace
}  // namespace velquor::offline_vault
