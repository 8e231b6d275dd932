// The four vault commands through the dispatcher and the real command table.
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/families.hpp"
#include "fixtures/test_app.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "fixtures/credential_store_memory.hpp"

namespace {

using namespace velquor;
using velquor::testing::answer_error_text;
using velquor::testing::call_command_json;

// The vault keeps its files in the test's temporary folder and its credentials in memory, so no
// test touches the real credential store of the machine.
class VaultCommandArms : public ::testing::Test {
protected:
    VaultCommandArms() : d(t.app, commands::command_table()) {
        t.app.manage(offline_vault::init_offline_vault(t.dir.path(), store));
        commands::register_all_commands(d);
    }

    // Reports a failure for a command that wasn't dispatched or that answered with an error. It
    // returns text in either case, so the caller's comparison fails with a message instead of
    // dereferencing nothing.
    std::string ok(const std::string& name, const std::string& args) {
        auto a = call_command_json(d, name, args);
        EXPECT_TRUE(a && a->ok()) << name << " " << args << ": " << (a ? a->body : "not dispatched");
        return a ? a->body : "";
    }
    // The opposite of ok: a success is the failure here, and it yields an empty text that matches
    // none of the expected messages.
    std::string error(const std::string& name, const std::string& args) {
        auto a = call_command_json(d, name, args);
        EXPECT_TRUE(a && !a->ok()) << name << " " << args;
        return a && !a->ok() ? answer_error_text(*a) : "";
    }

    std::shared_ptr<velquor::testing::MemoryCredentialStore> store = std::make_shared<velquor::testing::MemoryCredentialStore>();
    velquor::testing::TestApp t;
    shell::Dispatcher d;
};

// A key that was never stored reads as null, while a stored empty string reads as "". Callers can
// tell the two apart.
TEST_F(VaultCommandArms, PutGetListDeleteRoundTrip) {
    EXPECT_EQ(ok("offline_vault_get", R"({"userId":7,"namespace":"notes","key":"a"})"), "null");
    EXPECT_EQ(ok("offline_vault_list", R"({"userId":7,"namespace":"notes"})"), "[]");

    EXPECT_EQ(ok("offline_vault_put", R"({"userId":7,"namespace":"notes","key":"b","value":"two \"quoted\""})"),
              "null");
    EXPECT_EQ(ok("offline_vault_put", R"({"userId":7,"namespace":"notes","key":"a","value":""})"), "null");
    EXPECT_EQ(ok("offline_vault_get", R"({"userId":7,"namespace":"notes","key":"b"})"), R"("two \"quoted\"")");
    EXPECT_EQ(ok("offline_vault_get", R"({"userId":7,"namespace":"notes","key":"a"})"), R"("")");
    // Key b was stored first, yet the list has a before it: the answer doesn't follow the order of
    // the puts.
    EXPECT_EQ(ok("offline_vault_list", R"({"userId":7,"namespace":"notes"})"), R"(["a","b"])");

    EXPECT_EQ(ok("offline_vault_delete", R"({"userId":7,"namespace":"notes","key":"b"})"), "null");
    // Deleting a key that is already gone succeeds as well.
    EXPECT_EQ(ok("offline_vault_delete", R"({"userId":7,"namespace":"notes","key":"b"})"), "null");
    EXPECT_EQ(ok("offline_vault_get", R"({"userId":7,"namespace":"notes","key":"b"})"), "null");
    EXPECT_EQ(ok("offline_vault_list", R"({"userId":7,"namespace":"notes"})"), R"(["a"])");
}

// The arguments are wrong in several ways at once to pin the order of the checks. User 0 and an
// empty key are both invalid, yet the answer is about the area, so the namespace is judged first.
TEST_F(VaultCommandArms, OperationTextsPassThrough) {
    const std::string no_area = "That storage area does not exist.";
    for (const char* ns : {"local_attempts", "answer_keys"}) {
        const std::string n = std::string(R"("namespace":")") + ns + "\"";
        EXPECT_EQ(error("offline_vault_get", R"({"userId":0,)" + n + R"(,"key":""})"), no_area);
        EXPECT_EQ(error("offline_vault_put", R"({"userId":0,)" + n + R"(,"key":"","value":"v"})"), no_area);
        EXPECT_EQ(error("offline_vault_delete", R"({"userId":0,)" + n + R"(,"key":""})"), no_area);
        EXPECT_EQ(error("offline_vault_list", R"({"userId":0,)" + n + "}"), no_area);
    }
    EXPECT_EQ(error("offline_vault_get", R"({"userId":0,"namespace":"notes","key":"k"})"),
              "A signed-in student is needed.");
    EXPECT_EQ(error("offline_vault_list", R"({"userId":-1,"namespace":"notes"})"), "A signed-in student is needed.");
    // With area and user both valid, the empty key is what remains to be refused.
    EXPECT_EQ(error("offline_vault_put", R"({"userId":1,"namespace":"notes","key":"","value":"v"})"),
              "That item name is not valid.");
}

// A fraction, a string, null and 2^64-1, which is too large for a signed 64-bit integer. The
// refusal comes from argument parsing and names the field and the command.
TEST_F(VaultCommandArms, UserIdMustBeAnInteger) {
    for (const char* id : {"5.0", R"("5")", "null", "18446744073709551615"}) {
        SCOPED_TRACE(id);
        const std::string text =
            error("offline_vault_get", std::string(R"({"userId":)") + id + R"(,"namespace":"notes","key":"k"})");
        EXPECT_NE(text.find("invalid args `userId` for command `offline_vault_get`"), std::string::npos) << text;
    }
    // The vault's folder doesn't exist even after these calls, so neither setting up the vault nor
    // a badly formed call creates it.
    EXPECT_FALSE(std::filesystem::exists(t.dir / "placement_offline"));
}

}  // namespace
