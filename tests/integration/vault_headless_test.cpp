// The vault commands through `velquor --headless`, on a machine without a
// credential store: the session bus address points nowhere, so the key must
// come from (and go to) the key file in the data folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;
namespace fs = std::filesystem;

class VaultHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        // Inherited by the child: keeps it away from any real keyring.
        ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1), 0);
    }

    // Sends one call, waits for its answer line and gives it without the id:
    // `"ok":…` or `"error":…`.
    static std::string call(HeadlessProcess& p, const std::string& cmd, const std::string& args) {
        return p.call_text(cmd, args);
    }
    static std::string ok(const std::string& v) { return velquor::testing::answer_ok(v); }
    static std::string err(const std::string& t) { return velquor::testing::answer_error(t); }

    velquor::testing::TempDir root;
};

TEST_F(VaultHeadless, RoundTripOnAMachineWithoutCredentialStore) {
    const std::string notes = R"("userId":12,"namespace":"notes")";
    {
        HeadlessProcess p(root.path());
        EXPECT_EQ(call(p, "offline_vault_list", "{" + notes + "}"), ok("[]"));
        EXPECT_EQ(call(p, "offline_vault_put", "{" + notes + R"(,"key":"draft","value":"first \u00e9"})"), ok("null"));
        EXPECT_EQ(call(p, "offline_vault_put", "{" + notes + R"(,"key":"Zed","value":""})"), ok("null"));
        EXPECT_EQ(call(p, "offline_vault_get", "{" + notes + R"(,"key":"draft"})"), ok("\"first \xc3\xa9\""));
        EXPECT_EQ(call(p, "offline_vault_list", "{" + notes + "}"), ok(R"(["Zed","draft"])"));
        EXPECT_EQ(call(p, "offline_vault_get", R"({"userId":12,"namespace":"local_attempts","key":"x"})"),
                  err("That storage area does not exist."));
        p.close_input();
        ASSERT_TRUE(p.wait_exit(10s));
    }

    const fs::path key_file = root / "data" / ".placement_offline.key";
    ASSERT_TRUE(fs::exists(key_file));
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(key_file), 32u);

    // A second start reads the key file and opens what the first one sealed.
    HeadlessProcess again(root.path());
    EXPECT_EQ(call(again, "offline_vault_get", "{" + notes + R"(,"key":"draft"})"), ok("\"first \xc3\xa9\""));
    EXPECT_EQ(call(again, "offline_vault_delete", "{" + notes + R"(,"key":"draft"})"), ok("null"));
    EXPECT_EQ(call(again, "offline_vault_get", "{" + notes + R"(,"key":"draft"})"), ok("null"));
    EXPECT_EQ(call(again, "offline_vault_list", "{" + notes + "}"), ok(R"(["Zed"])"));
    const std::string refused =
        call(again, "offline_vault_put", R"({"userId":5.0,"namespace":"notes","key":"k","value":"v"})");
    EXPECT_NE(refused.find("invalid args `userId` for command `offline_vault_put`"), std::string::npos) << refused;
}

}  // namespace
