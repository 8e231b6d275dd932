// Locks another instance on the same data folder holds, through
// `velquor --headless`: each wait gives up at its bound (shortened for the
// tests), fails the command with the busy text and changes nothing; the
// door answers the commands after it in order, and again once the holder
// lets go.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/error_of.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/lock_holder.hpp"
#include "fixtures/lock_probe.hpp"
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

std::string store_line(int id, const std::string& key, std::size_t pad) {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"store_data","args":{"key":")" + key +
           R"(","value":")" + std::string(pad, 'x') + R"("}})";
}

// Doors on one data folder writing the store back to back, each sending
// its next change as soon as it can: the lock goes from one to the next,
// so none is ever answered busy, however short the bound, and every
// change answered is in the store. Beside one busy door, one that saves
// now and then is never refused either.
TEST(LockWaitHeadless, DoorsWritingBackToBackAreNeverBusyAndLoseNothing) {
    struct Row {
        int doors;
        int writes;  // each, all sent at once
    };
    for (const Row row : {Row{4, 250}, Row{2, 400}}) {
        SCOPED_TRACE(std::to_string(row.doors) + " doors");
        velquor::testing::TempDir root;
        std::vector<std::unique_ptr<HeadlessProcess>> doors;
        for (int d = 0; d < row.doors; ++d) doors.push_back(std::make_unique<HeadlessProcess>(root.path(), kShortLockWait));
        for (int i = 1; i <= row.writes; ++i)
            for (int d = 0; d < row.doors; ++d)
                doors[d]->send(store_line(i, "d" + std::to_string(d) + "-" + std::to_string(i), 100));
        int busy = 0;
        for (int d = 0; d < row.doors; ++d)
            for (int i = 1; i <= row.writes; ++i) {
                const json::Value answer = doors[d]->answer(i, std::chrono::seconds(120));
                if (!answer.find("ok")) {
                    ++busy;
                    EXPECT_EQ(velquor::testing::error_of(answer), kLockBusyText);
                }
            }
        EXPECT_EQ(busy, 0) << "of " << row.doors * row.writes << " changes";
        const json::Value stored = json::parse(velquor::testing::read_file(doors[0]->data_dir() / "store.json"));
        int missing = 0;
        for (int d = 0; d < row.doors; ++d)
            for (int i = 1; i <= row.writes; ++i)
                if (!stored.find("d" + std::to_string(d) + "-" + std::to_string(i))) ++missing;
        EXPECT_EQ(missing, busy) << "a change answered as made is not in the store";
    }

    velquor::testing::TempDir root;
    HeadlessProcess busy(root.path(), kShortLockWait);
    HeadlessProcess now_and_then(root.path(), kShortLockWait);
    // Its answers are read at the end: all of them fit in the pipe meanwhile.
    constexpr int kBusyWrites = 2000;
    std::thread busy_sender([&] {
        for (int i = 1; i <= kBusyWrites; ++i)
            busy.send(R"({"id":)" + std::to_string(i) + R"(,"cmd":"store_data","args":{"key":"busy","value":)" +
                      std::to_string(i) + "}}");
    });
    // Its answers come once it has read all: its first change is told by the store.
    ASSERT_TRUE(velquor::testing::eventually([&] { return fs::exists(busy.data_dir() / "store.json"); }));
    constexpr int kSaves = 25;
    int refused = 0;
    for (int i = 0; i < kSaves; ++i) {
        if (!now_and_then.call("store_data", json::parse(R"({"key":"saved","value":)" + std::to_string(i) + "}").as_object())
                 .find("ok"))
            ++refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the pace of a learner's saves
    }
    EXPECT_EQ(refused, 0) << "of " << kSaves << " saves beside a busy door";
    const std::string busy_at_the_end = now_and_then.call_text("get_data", R"({"key":"busy"})");
    EXPECT_NE(busy_at_the_end, answer_ok(std::to_string(kBusyWrites))) << "the busy door was done before the saves were";
    busy_sender.join();
    EXPECT_NE(busy.answer(kBusyWrites, std::chrono::seconds(120)).find("ok"), nullptr);
    EXPECT_EQ(now_and_then.call_text("get_data", R"({"key":"saved"})"), answer_ok(std::to_string(kSaves - 1)));
}

// Another door stopped (SIGSTOP) in the middle of a write: this door's
// change fails at the bound, and the ten queued behind it and a
// get_platform are answered at once after it, within about one bound in
// all, not one bound each. Once the stopped door goes on, its work and
// everything acknowledged are there, and this door's changes are made.
TEST(LockWaitHeadless, AStoppedDoorCostsAnotherDoorOneBound) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kBound{1000};
    velquor::testing::TempDir root;
    HeadlessProcess door(root.path(), {"--test-lock-wait", std::to_string(kBound.count())});
    EXPECT_EQ(door.call_text("store_data", R"({"key":"kept","value":"acknowledged"})"), answer_ok("null"));
    // A large store, so the other door spends most of each write inside the lock.
    json::Object entries;
    for (int i = 0; i < 8000; ++i) entries.insert_or_assign("filler-" + std::to_string(i), json::Value(std::string(100, 'f')));
    entries.insert_or_assign("kept", json::Value("acknowledged"));
    velquor::testing::write_file(door.data_dir() / "store.json", json::write(json::Value(std::move(entries))));

    HeadlessProcess other(root.path());
    constexpr int kOtherWrites = 60;
    for (int i = 1; i <= kOtherWrites; ++i) other.send(store_line(i, "other-" + std::to_string(i), 10));
    // Its answers come once it has read all: what it is doing is told by the lock.
    const fs::path lock = door.data_dir() / "store.json.lock";
    ASSERT_TRUE(velquor::testing::eventually([&] { return !velquor::testing::lock_file_free(lock); }));
    bool stopped_holding = false;
    for (int attempt = 0; attempt < 1000 && !stopped_holding; ++attempt) {
        ::kill(other.pid(), SIGSTOP);
        ASSERT_TRUE(velquor::testing::eventually([&] {
            const std::string stat = velquor::testing::read_file("/proc/" + std::to_string(other.pid()) + "/stat");
            return stat.find(") T ") != std::string::npos;
        }));
        stopped_holding = !velquor::testing::lock_file_free(lock);
        if (!stopped_holding) {
            ::kill(other.pid(), SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(stopped_holding) << "the other door was never stopped inside a write";

    const Clock::time_point sent = Clock::now();
    std::vector<int> changes;
    for (int i = 0; i <= 10; ++i) changes.push_back(door.send_call_text("store_data", R"({"key":"refused-)" + std::to_string(i) + R"(","value":1})"));
    const int platform = door.send_call_text("get_platform");
    EXPECT_EQ(answer_text(door.answer(changes[0])), answer_error(std::string(kLockBusyText)));
    const auto first = Clock::now() - sent;
    for (std::size_t i = 1; i < changes.size(); ++i)
        EXPECT_EQ(answer_text(door.answer(changes[i])), answer_error(std::string(kLockBusyText))) << i;
    EXPECT_EQ(answer_text(door.answer(platform)), answer_ok(R"("linux")"));
    const auto all = Clock::now() - sent;
    EXPECT_GE(first, kBound) << "the first change did not wait for the stopped door";
    EXPECT_LT(all, 3 * kBound) << "the stopped door cost this one more than about one bound";
    std::vector<std::string> ids;
    for (const json::Value& id : door.answer_ids()) ids.push_back(json::write(id));
    ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(changes.size() + 1));
    std::vector<std::string> expected;
    for (const int id : changes) expected.push_back(std::to_string(id));
    expected.push_back(std::to_string(platform));
    EXPECT_EQ(ids, expected) << "answered out of the order they came";

    ::kill(other.pid(), SIGCONT);
    EXPECT_EQ(door.call_text("store_data", R"({"key":"after","value":"made"})", std::chrono::seconds(60)), answer_ok("null"));
    for (int i = 1; i <= kOtherWrites; ++i) ASSERT_NE(other.answer(i, std::chrono::seconds(120)).find("ok"), nullptr) << i;
    const json::Value stored = json::parse(velquor::testing::read_file(door.data_dir() / "store.json"));
    for (int i = 1; i <= kOtherWrites; ++i) EXPECT_NE(stored.find("other-" + std::to_string(i)), nullptr) << i;
    for (const auto& [key, value] : {std::pair{"kept", R"("acknowledged")"}, std::pair{"after", R"("made")"}}) {
        const json::Value* found = stored.find(key);
        EXPECT_EQ(found ? json::write(*found) : "(missing)", value) << key;
    }
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(stored.find("refused-" + std::to_string(i)), nullptr) << "a refused change was made";
}

}  // namespace

namespace {

// Whether the process `pid` has a wait queued in the kernel for a lock
// (a "->" line of /proc/locks).
bool lock_wait_queued(pid_t pid) {
    const std::string table = velquor::testing::read_file("/proc/locks");
    const std::string mine = " " + std::to_string(pid) + " ";
    std::size_t at = 0;
    while ((at = table.find("-> FLOCK", at)) != std::string::npos) {
        const std::size_t end = table.find('\n', at);
        if (table.substr(at, end - at).find(mine) != std::string::npos) return true;
        at = end;
    }
    return false;
}

// A holder that never lets go, whatever its threads do (one spinning on the
// CPU; or every one in a disk wait that never ends, as the cgroup-v1 freezer
// shows them, writing nothing), costs a door one bound: its first change is
// refused after it, the ten behind it and a get_platform are answered at
// once after that, in order, and so is a change sent once the holder has
// kept the lock past three bounds. Once the holder is gone each refused
// change is made.
TEST(LockWaitHeadless, AHolderThatNeverLetsGoCostsOneBoundWhateverItsThreadsDo) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kBound{1000};
    for (const LockHolder::Kind kind : {LockHolder::Spinning, LockHolder::DiskWait}) {
        SCOPED_TRACE(velquor::testing::kind_name(kind));
        velquor::testing::TempDir root;
        HeadlessProcess door(root.path(), {"--test-lock-wait", std::to_string(kBound.count())});
        EXPECT_EQ(door.call_text("store_data", R"({"key":"kept","value":"acknowledged"})"), answer_ok("null"));
        std::optional<LockHolder> other(std::in_place, door.data_dir() / "store.json.lock", kind);

        const Clock::time_point sent = Clock::now();
        std::vector<int> changes;
        for (int i = 0; i <= 10; ++i)
            changes.push_back(door.send_call_text("store_data", R"({"key":"refused-)" + std::to_string(i) + R"(","value":1})"));
        const int platform = door.send_call_text("get_platform");
        const std::chrono::milliseconds patience = 20 * kLongestWaitInBounds * kBound;  // only against a hang
        EXPECT_EQ(answer_text(door.answer(changes[0], patience)), answer_error(std::string(kLockBusyText)));
        const auto first = Clock::now() - sent;
        for (std::size_t i = 1; i < changes.size(); ++i)
            EXPECT_EQ(answer_text(door.answer(changes[i], patience)), answer_error(std::string(kLockBusyText))) << i;
        EXPECT_EQ(answer_text(door.answer(platform, patience)), answer_ok(R"("linux")"));
        const auto all = Clock::now() - sent;
        EXPECT_GE(first, kBound) << "the first change did not wait for the holder";
        EXPECT_LT(all, 4 * kBound) << "the holder cost this door more than one bound (12 are the longest wait)";
        std::vector<std::string> ids;
        for (const json::Value& id : door.answer_ids()) ids.push_back(json::write(id));
        ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(changes.size() + 1));
        std::vector<std::string> expected;
        for (const int id : changes) expected.push_back(std::to_string(id));
        expected.push_back(std::to_string(platform));
        EXPECT_EQ(ids, expected) << "answered out of the order they came";

        std::this_thread::sleep_until(sent + 3 * kBound);
        const Clock::time_point late = Clock::now();
        EXPECT_EQ(door.call_text("store_data", R"({"key":"late","value":1})", patience),
                  answer_error(std::string(kLockBusyText)));
        EXPECT_LT(Clock::now() - late, 2 * kBound) << "a change past three bounds waited for the holder again";

        other.reset();
        for (int i = 0; i <= 10; ++i)
            EXPECT_EQ(door.call_text("store_data", R"({"key":"refused-)" + std::to_string(i) + R"(","value":1})"),
                      answer_ok("null"))
                << i;
        for (int i = 0; i <= 10; ++i)
            EXPECT_EQ(door.call_text("get_data", R"({"key":"refused-)" + std::to_string(i) + R"("})"), answer_ok("1")) << i;
        EXPECT_EQ(door.call_text("get_data", R"({"key":"kept"})"), answer_ok(R"("acknowledged")"));
    }
}

// A holder whose writes go on for four bounds (a save of 8 s on a slow
// disk) is waited for, and the change is made once it lets go.
TEST(LockWaitHeadless, AHolderWritingSlowlyIsWaitedForAndTheChangeMade) {
    constexpr std::chrono::milliseconds kBound{2000};
    velquor::testing::TempDir root;
    HeadlessProcess door(root.path(), {"--test-lock-wait", std::to_string(kBound.count())});
    EXPECT_EQ(door.call_text("store_data", R"({"key":"kept","value":"acknowledged"})"), answer_ok("null"));
    if (!velquor::testing::counts_disk_writes(door.data_dir())) GTEST_SKIP() << "the test folder's disk counts no writes";
    std::optional<LockHolder> other(std::in_place, door.data_dir() / "store.json.lock", LockHolder::Writing);
    const int change = door.send_call_text("store_data", R"({"key":"slow","value":"made"})");
    ASSERT_TRUE(velquor::testing::eventually([&] { return lock_wait_queued(door.pid()); })) << "the door never waited";
    std::this_thread::sleep_for(4 * kBound);
    other.reset();
    EXPECT_EQ(answer_text(door.answer(change, 20 * kLongestWaitInBounds * kBound)), answer_ok("null"))
        << "the slow writer was not waited for";
    EXPECT_EQ(door.call_text("get_data", R"({"key":"slow"})"), answer_ok(R"("made")"));
    EXPECT_EQ(door.call_text("get_data", R"({"key":"kept"})"), answer_ok(R"("acknowledged")"));
}

}  // namespace
