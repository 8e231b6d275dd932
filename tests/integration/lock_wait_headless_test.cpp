// Locks another instance on the same data folder holds, through
// `velquor --headless`: each wait gives up at its bound (shortened for the
// tests), fails the command with the busy text and changes nothing; the
// door answers the commands after it in order, and again once the holder
// lets go.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/lock_holder.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/lock_wait.hpp"

namespace {

using namespace velquor;
using velquor::testing::answer_error;
using velquor::testing::answer_ok;
using velquor::testing::HeadlessProcess;
using velquor::testing::LockHolder;
namespace fs = std::filesystem;

const std::vector<std::string> kShortLockWait = {"--test-lock-wait", "300"};

std::string answer_text(const json::Value& line) {
    std::string text = json::write(line);
    // {"id":N,"ok":…} → "ok":…
    const std::size_t comma = text.find(',');
    return text.substr(comma + 1, text.size() - comma - 2);
}

std::string attempt_id(HeadlessProcess& p, const std::string& placement) {
    const json::Value line = p.call("offline_attempt_begin",
                                    json::parse(R"({"userId":7,"input":{"placement_id":")" + placement +
                                                R"(","version_hash":"v","given_minutes":30}})")
                                        .as_object());
    const json::Value* ok = line.find("ok");
    if (!ok || !ok->find("id")) {
        ADD_FAILURE() << json::write(line);
        return "";
    }
    return ok->find("id")->as_string();
}

struct Row {
    const char* name;
    const char* lock;  // under the data folder
    const char* cmd;
    std::string args;
    // Acknowledged before the holder takes the lock; gives what after() checks.
    std::function<std::string(HeadlessProcess&)> before = [](HeadlessProcess&) { return std::string(); };
    // Once the holder is gone: the command is served, nothing acknowledged is lost.
    std::function<void(HeadlessProcess&, const std::string&)> after;
};

std::vector<Row> rows() {
    return {
        {"the store", "store.json.lock", "store_data", R"({"key":"k","value":"first"})",
         [](HeadlessProcess&) { return std::string(); },
         [](HeadlessProcess& p, const std::string&) {
             EXPECT_EQ(p.call_text("store_data", R"({"key":"k","value":"second"})"), answer_ok("null"));
             EXPECT_EQ(p.call_text("get_data", R"({"key":"k"})"), answer_ok(R"("second")"));
         }},
        {"the attempts", "placement_offline/attempts.lock", "offline_attempt_begin",
         R"({"userId":7,"input":{"placement_id":"Q","version_hash":"v","given_minutes":30}})",
         [](HeadlessProcess& p) { return attempt_id(p, "P"); },
         [](HeadlessProcess& p, const std::string& id) {
             const std::string state = p.call_text("offline_attempt_state", R"({"userId":7,"id":")" + id + "\"}");
             EXPECT_NE(state.find(id), std::string::npos) << state;
             EXPECT_FALSE(attempt_id(p, "Q").empty());
         }},
        {"the vault key's making", ".placement_offline.key.lock", "offline_vault_put",
         R"({"userId":7,"namespace":"notes","key":"n","value":"v"})",
         [](HeadlessProcess&) { return std::string(); },
         [](HeadlessProcess& p, const std::string&) {
             EXPECT_EQ(p.call_text("offline_vault_put", R"({"userId":7,"namespace":"notes","key":"n","value":"v"})"),
                       answer_ok("null"));
             EXPECT_EQ(p.call_text("offline_vault_get", R"({"userId":7,"namespace":"notes","key":"n"})"),
                       answer_ok(R"("v")"));
         }},
        {"the boot report", "boot-report.log", "boot_report", R"({"line":"first"})",
         [](HeadlessProcess&) { return std::string(); },
         [](HeadlessProcess& p, const std::string&) {
             EXPECT_EQ(p.call_text("boot_report", R"({"line":"second"})"), answer_ok("null"));
             const std::string log = velquor::testing::read_file(p.data_dir() / "boot-report.log");
             EXPECT_EQ(log.find("first"), std::string::npos) << "a failed wait wrote: " << log;
             EXPECT_NE(log.find("] second\n"), std::string::npos) << log;
         }},
    };
}

TEST(LockWaitHeadless, AHeldLockFailsItsCommandAtTheBoundAndTheDoorGoesOnInOrder) {
    for (const LockHolder::Kind kind : {LockHolder::Running, LockHolder::Frozen}) {
        for (const Row& row : rows()) {
            SCOPED_TRACE(std::string(row.name) + (kind == LockHolder::Frozen ? ", holder frozen" : ", holder running"));
            velquor::testing::TempDir root;
            HeadlessProcess p(root.path(), kShortLockWait);
            EXPECT_EQ(p.call_text("store_data", R"({"key":"kept","value":"acknowledged"})"), answer_ok("null"));
            const std::string kept = row.before(p);
            const fs::path lock = p.data_dir() / row.lock;
            fs::create_directories(lock.parent_path());
            LockHolder other(lock, kind);

            const int blocked = p.send_call_text(row.cmd, row.args);
            const int platform = p.send_call_text("get_platform");
            const int read = p.send_call_text("get_data", R"({"key":"k"})");
            const int theme = p.send_call_text("get_theme");
            EXPECT_EQ(answer_text(p.answer(theme)), answer_ok(R"("light")"));
            EXPECT_EQ(answer_text(p.answer(blocked)), answer_error(std::string(kLockBusyText)));
            EXPECT_EQ(answer_text(p.answer(platform)), answer_ok(R"("linux")"));
            EXPECT_EQ(answer_text(p.answer(read)), answer_ok("null")) << "the failed change changed something";
            const std::vector<std::string> sent = {std::to_string(blocked), std::to_string(platform),
                                                   std::to_string(read), std::to_string(theme)};
            std::vector<std::string> answered;
            for (const json::Value& id : p.answer_ids())
                if (std::find(sent.begin(), sent.end(), json::write(id)) != sent.end()) answered.push_back(json::write(id));
            EXPECT_EQ(answered, sent) << "answered out of the order they came";

            other.release();
            row.after(p, kept);
            EXPECT_EQ(p.call_text("get_data", R"({"key":"kept"})"), answer_ok(R"("acknowledged")"));
        }
    }
}

// At a start the list of model servers is rewritten under its lock: one held
// past the bound is left for the next start, and the start goes on.
TEST(LockWaitHeadless, AStartGoesOnPastAHeldListOfModelServers) {
    for (const LockHolder::Kind kind : {LockHolder::Running, LockHolder::Frozen}) {
        SCOPED_TRACE(kind == LockHolder::Frozen ? "holder frozen" : "holder running");
        velquor::testing::TempDir root;
        fs::create_directories(root / "data" / "ai");
        fs::permissions(root / "data", fs::perms::owner_all, fs::perm_options::replace);
        LockHolder other(root / "data" / "ai" / "sidecars.json.lock", kind);
        HeadlessProcess p(root.path(), kShortLockWait);
        EXPECT_EQ(p.call_text("get_platform", "{}"), answer_ok(R"("linux")"));
        p.close_input();
        const auto status = p.wait_exit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code(), 0) << p.stderr_text();
    }
}

}  // namespace
