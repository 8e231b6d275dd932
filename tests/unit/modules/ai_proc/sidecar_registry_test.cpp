/*
 * Runs SidecarRegistry against real child processes and checks which of them die, what is logged
 * and what sidecars.json holds afterwards. stop_leftovers names the folder, deals with entries of
 * apps that have ended, and writes out what was tracked before it; track adds an entry and hands
 * back a guard whose release removes it; stop_on_exit kills what is still tracked. An entry
 * carries the identity of both the runtime and the app that recorded it, and the tests vary these
 * to steer the registry between killing, leaving alone and keeping. The file is shared between
 * registries, so its order and its lock matter too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "modules/ai_proc/log_target.hpp"
#include "modules/ai_proc/sidecar_file.hpp"
#include "modules/ai_proc/sidecar_registry.hpp"
#include "platform/file_lock.hpp"
#include "platform/proc_identity.hpp"
#include "platform/process.hpp"
#include "util/error.hpp"
#include "util/log/capture.hpp"
#include "util/lock_wait.hpp"

namespace velquor::ai_proc {
namespace {

namespace fs = std::filesystem;
using velquor::testing::TempDir;
using velquor::testing::write_file;

// A pid far beyond any pid_max: never a live process.
constexpr std::uint32_t kNoSuchPid = 2147483646;

// A copy of sleep under a name and folder of the test's own, so that only
// this test's processes can match it.
fs::path copy_of_sleep(const fs::path& dir, const std::string& name) {
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
        if (fs::exists(candidate)) {
            // copy_file throws when the target exists, so a test copies once per name and starts
            // several children from the one copy.
            fs::copy_file(candidate, dir / name);
            return dir / name;
        }
    }
    throw std::runtime_error("no sleep program");
}

platform::Child start(const fs::path& program) {
    return platform::spawn({.program = program.string(), .args = {"30"}, .kill_on_drop = true});
}

// An app that has ended: what it recorded is a leftover.
constexpr RecordingApp kGoneApp{kNoSuchPid, 1};

// A pid can be reused, so an app is identified by its pid together with its start time.
RecordingApp app_of(const platform::Child& child) {
    const auto id = platform::process_identity(child.pid());
    if (!id) throw std::runtime_error("child not identified");
    return RecordingApp{static_cast<std::uint32_t>(child.pid()), id->started};
}

// Takes path and start time from the live process, so the entry matches it exactly. With the
// default app the entry counts as a leftover; pass a live app to make it another instance's.
Entry entry_of(const platform::Child& child, const std::string& image, RecordingApp app = kGoneApp) {
    const auto id = platform::process_identity(child.pid());
    if (!id) throw std::runtime_error("child not identified");
    return Entry{static_cast<std::uint32_t>(child.pid()), image, id->exe_path, id->started, app.pid, app.started};
}

// Waits for the child to end. One that was not killed ends by itself after its 30 seconds without
// a signal, so a missed kill fails the test and does not hang it.
bool killed(platform::Child& child) { return child.wait_blocking().signal() == SIGKILL; }

// The pause gives a wrongly sent kill time to take effect; without it a dying child could still
// look alive.
bool still_running(platform::Child& child) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !child.try_wait().has_value();
}

std::vector<std::string> lines(const log::LogCapture& logs) {
    std::vector<std::string> out;
    for (const auto& r : logs.records()) {
        // Captured records of other targets are dropped, so the exact comparisons in the tests see
        // just this module's messages.
        if (r.target == kLogTarget) out.push_back(r.message);
    }
    return out;
}

std::string announce(std::uint32_t pid) {
    return "[ai] stopping a runtime a previous session left running (pid " + std::to_string(pid) + ")";
}
std::string left_alone(std::uint32_t pid) {
    return "[ai] pid " + std::to_string(pid) + " is not a runtime of ours any more; left alone";
}
std::string without_app(std::uint32_t pid) {
    return "[ai] pid " + std::to_string(pid) + " was recorded without its app; left alone";
}

TEST(SidecarRegistry, NoFileAtStartStopsNothing) {
    TempDir ai;
    log::LogCapture logs;
    SidecarRegistry r;
    r.stop_leftovers(ai.path());
    EXPECT_TRUE(lines(logs).empty());
    EXPECT_FALSE(fs::exists(ai / "sidecars.json"));
}

TEST(SidecarRegistry, LeftoverStillTheSameProcessIsKilledAndTheFileRemoved) {
    TempDir ai;
    platform::Child child = start(copy_of_sleep(ai.path(), "srv-sleep"));
    // Path and start time are those of the live process and the recorded app is gone, which
    // together make the entry one to kill.
    const Entry e = entry_of(child, "srv-sleep");
    save_sidecar_file(ai / "sidecars.json", {e});

    log::LogCapture logs;
    SidecarRegistry r;
    r.stop_leftovers(ai.path());
    EXPECT_TRUE(killed(child));
    EXPECT_EQ(lines(logs), std::vector<std::string>{announce(e.pid)});
    EXPECT_FALSE(fs::exists(ai / "sidecars.json"));
}

TEST(SidecarRegistry, LeftoverThatIsAnotherProcessIsLeftAlone) {
    TempDir ai;
    platform::Child child = start(copy_of_sleep(ai.path(), "srv-sleep"));
    const Entry real = entry_of(child, "srv-sleep");
    std::string other_case = *real.path;
    other_case.back() = 'P';  // ".../srv-sleeP"
    // The cases need an app that is named and gone: with app_pid 0 the registry would stop at
    // "recorded without its app" and the comparison with the process would not be reached.
    const auto gone_apps = [&](Entry e) {
        e.app_pid = kGoneApp.pid;
        e.app_started = kGoneApp.started;
        return e;
    };
    // The first cases each spoil one part of a matching entry: a start time off by one, a path off
    // by one letter, a start time of 0, an empty path. The kill therefore needs both path and
    // start time to agree exactly; a matching image name is not enough.
    const std::vector<std::pair<std::string, Entry>> cases = {
        {"pid reused: another start time", gone_apps({real.pid, real.image, real.path, real.started + 1})},
        {"path differs only in letter case", gone_apps({real.pid, real.image, other_case, real.started})},
        {"no start time", gone_apps({real.pid, real.image, real.path, 0})},
        {"empty path", gone_apps({real.pid, real.image, std::string(), real.started})},
        {"no path: only an image name", gone_apps({real.pid, real.image, std::nullopt, 0})},
        {"process gone", gone_apps({kNoSuchPid, real.image, real.path, real.started})},
    };
    for (const auto& [what, e] : cases) {
        save_sidecar_file(ai / "sidecars.json", {e});
        log::LogCapture logs;
        SidecarRegistry r;
        r.stop_leftovers(ai.path());
        // The announcement is logged before the process is compared, so a refused kill leaves two
        // lines, in this order.
        EXPECT_EQ(lines(logs), (std::vector<std::string>{announce(e.pid), left_alone(e.pid)})) << what;
        // One child serves the whole table, so a wrong kill in one case would also spoil the cases
        // after it.
        EXPECT_TRUE(still_running(child)) << what;
        EXPECT_FALSE(fs::exists(ai / "sidecars.json")) << what;
    }
}

// Files of earlier versions name no app: whether it still runs (another
// instance on the folder) cannot be told, so nothing they list is stopped.
TEST(SidecarRegistry, EntriesThatNameNoAppAreLeftAloneAndDropped) {
    TempDir ai;
    platform::Child child = start(copy_of_sleep(ai.path(), "srv-sleep"));
    const auto pid = static_cast<std::uint32_t>(child.pid());
    Entry same_process = entry_of(child, "srv-sleep");
    same_process.app_pid = 0;
    same_process.app_started = 0;
    Entry no_start = entry_of(child, "srv-sleep");
    // An app pid without a start time cannot be told from a reused pid, so it counts as no app at
    // all.
    no_start.app_started = 0;
    const std::vector<std::pair<std::string, Entry>> cases = {
        {"still the same process", same_process},
        {"an app without a start time", no_start},
        {"only an image name", {pid, "srv-sleep", std::nullopt, 0}},
    };
    for (const auto& [what, e] : cases) {
        save_sidecar_file(ai / "sidecars.json", {e});
        log::LogCapture logs;
        SidecarRegistry r;
        r.stop_leftovers(ai.path());
        // No announcement here: an entry without its app is turned down before the registry sets
        // out to stop anything.
        EXPECT_EQ(lines(logs), std::vector<std::string>{without_app(pid)}) << what;
        EXPECT_TRUE(still_running(child)) << what;
        EXPECT_FALSE(fs::exists(ai / "sidecars.json")) << what;
    }
    // As an earlier version wrote it: without the app's fields.
    write_file(ai / "sidecars.json", R"([{"pid":)" + std::to_string(pid) + R"(,"image":"srv-sleep","path":")" +
                                         *same_process.path + R"(","started":)" +
                                         std::to_string(same_process.started) + "}]");
    // Makes sure the hand-written text gives the intended entry, with the absent app fields read
    // as 0. Otherwise the child could survive below merely because the text was malformed and read
    // as an empty list.
    ASSERT_EQ(read_sidecar_file(ai / "sidecars.json"), std::vector<Entry>{same_process});
    SidecarRegistry r;
    r.stop_leftovers(ai.path());
    EXPECT_TRUE(still_running(child));
}

// Two instances on one data folder: each start leaves the other's server
// running and its entries in the file, and each change rewrites only its
// own; once the other app has gone, its entries are leftovers.
TEST(SidecarRegistry, AnotherRunningAppsEntriesStayUntilItHasGone) {
    TempDir ai;
    const fs::path exe = copy_of_sleep(ai.path(), "srv-sleep");
    // This child plays the other app: its pid and start time go into the entry, and killing it
    // later turns that entry into a leftover.
    platform::Child other_app = start(copy_of_sleep(ai.path(), "app-sleep"));
    platform::Child other_server = start(exe);
    platform::Child our_server = start(exe);
    const Entry theirs = entry_of(other_server, "srv-sleep", app_of(other_app));
    save_sidecar_file(ai / "sidecars.json", {theirs});

    SidecarRegistry r;
    {
        log::LogCapture logs;
        r.stop_leftovers(ai.path());
        EXPECT_TRUE(lines(logs).empty());
    }
    EXPECT_TRUE(still_running(other_server));
    EXPECT_EQ(read_sidecar_file(ai / "sidecars.json"), std::vector<Entry>{theirs});

    std::optional<SidecarGuard> guard = r.track(static_cast<std::uint32_t>(our_server.pid()), exe);
    const Entry ours = entry_of(our_server, "srv-sleep", this_app());
    // Entries of another app come first and the registry's own are added after them; the
    // comparisons below depend on this order.
    EXPECT_EQ(read_sidecar_file(ai / "sidecars.json"), (std::vector<Entry>{theirs, ours}));
    // The other instance's own registry, changing the same file.
    SidecarRegistry other(app_of(other_app));
    other.stop_leftovers(ai.path());
    std::optional<SidecarGuard> their_guard = other.track(static_cast<std::uint32_t>(other_server.pid()), exe);
    EXPECT_TRUE(still_running(our_server)) << "our app still runs";
    // The file held theirs, ours; a change by the other registry keeps ours as found and puts its
    // own last, giving ours, theirs. Their entry was in the file before track was called and is
    // still listed once.
    EXPECT_EQ(read_sidecar_file(ai / "sidecars.json"), (std::vector<Entry>{ours, theirs}));
    guard.reset();
    EXPECT_EQ(read_sidecar_file(ai / "sidecars.json"), std::vector<Entry>{theirs});
    // This registry tracks nothing by now, so leaving must neither kill the other app's server nor
    // remove its entry.
    r.stop_on_exit();
    EXPECT_TRUE(still_running(other_server));
    EXPECT_EQ(read_sidecar_file(ai / "sidecars.json"), std::vector<Entry>{theirs});

    other_app.kill();
    // A killed child stays in the process table as a zombie until it is waited for, so without
    // this the other app's pid would still be taken when the next registry looks.
    other_app.wait_blocking();
    log::LogCapture logs;
    SidecarRegistry next;
    next.stop_leftovers(ai.path());
    EXPECT_TRUE(killed(other_server));
    EXPECT_EQ(lines(logs), std::vector<std::string>{announce(theirs.pid)});
    EXPECT_FALSE(fs::exists(ai / "sidecars.json"));
}

// Another instance in the middle of its change of the list holds the list's
// lock: a change of ours waits for it, then keeps what it wrote, where
// without the wait each would write over the other's entries.
TEST(SidecarRegistry, AChangeWaitsForAnotherInstancesChangeAndKeepsIt) {
    TempDir ai;
    const fs::path file = ai / "sidecars.json";
    const fs::path lock_file = platform::lock_file_beside(file);
    const fs::path exe = copy_of_sleep(ai.path(), "srv-sleep");
    platform::Child other_app = start(copy_of_sleep(ai.path(), "app-sleep"));
    platform::Child other_server = start(exe);
    platform::Child our_server = start(exe);
    SidecarRegistry r;
    r.stop_leftovers(ai.path());
    const Entry theirs = entry_of(other_server, "srv-sleep", app_of(other_app));

    std::optional<platform::FileLock> other_instance(platform::FileLock::hold(lock_file));
    // Read after the test has taken the lock itself, so a later rise comes from the tracking
    // thread.
    const std::uint64_t waits = lock_waits_begun();
    std::optional<SidecarGuard> guard;
    std::atomic<bool> tracked{false};
    std::thread tracking([&] {
        guard = r.track(static_cast<std::uint32_t>(our_server.pid()), exe);
        tracked = true;
    });
    const bool waited = velquor::testing::eventually(
        [&] { return lock_waits_begun() > waits || tracked; });
    const bool waited_for_the_other = waited && !tracked;
    // Written while the lock is still held and the tracking thread is blocked on it, as the other
    // instance's own change would be.
    if (waited_for_the_other) save_sidecar_file(file, {theirs});  // the other instance's write
    // The lock must go before the join, because the thread cannot finish track while it is held.
    // The assertion comes after the join, since returning with a joinable thread would end the
    // program.
    other_instance.reset();
    tracking.join();
    ASSERT_TRUE(waited_for_the_other) << "our change did not wait for the other instance's";
    // Their entry was saved after our track call had begun and is still here, so the change reads
    // the list once it has the lock, not before.
    EXPECT_EQ(read_sidecar_file(file), (std::vector<Entry>{theirs, entry_of(our_server, "srv-sleep", this_app())}));
}

TEST(SidecarRegistry, UnreadableFileCountsAsEmptyAndIsDeleted) {
    // Three ways to be malformed: no JSON, an object where an array is expected, and a repeated
    // key. Such text was read and found to hold no entries, so deleting it is right, unlike a list
    // that cannot be read.
    for (std::string_view text : {"not json", R"({"pid":1,"image":"x"})", R"([{"pid":1,"pid":1,"image":"x"}])"}) {
        TempDir ai;
        write_file(ai / "sidecars.json", std::string(text));
        log::LogCapture logs;
        SidecarRegistry r;
        r.stop_leftovers(ai.path());
        EXPECT_TRUE(lines(logs).empty()) << text;
        EXPECT_FALSE(fs::exists(ai / "sidecars.json")) << text;
    }
}

TEST(SidecarRegistry, RegistrationBeforeStartUpStaysInMemoryUntilTheFileIsNamed) {
    TempDir ai;
    const fs::path exe = copy_of_sleep(ai.path(), "srv-sleep");
    platform::Child child = start(exe);
    SidecarRegistry r;
    std::optional<SidecarGuard> guard = r.track(static_cast<std::uint32_t>(child.pid()), exe);
    ASSERT_TRUE(guard);
    const Entry expected = entry_of(child, "srv-sleep", this_app());
    // Until stop_leftovers names the folder there is nowhere to save, so the entry exists in the
    // registry alone.
    EXPECT_EQ(r.entries(), std::vector<Entry>{expected});
    EXPECT_FALSE(fs::exists(ai / "sidecars.json"));

    // The late call has two duties: stopping leftovers and writing out what was tracked before it.
    // The tracked child must not be taken for a leftover.
    r.stop_leftovers(ai.path());
    EXPECT_EQ(read_sidecar_file(ai / "sidecars.json"), std::vector<Entry>{expected});
    EXPECT_TRUE(still_running(child)) << "our own child is no leftover";

    guard.reset();
    EXPECT_TRUE(r.entries().empty());
    EXPECT_FALSE(fs::exists(ai / "sidecars.json")) << "the file goes when the list empties";
}

TEST(SidecarRegistry, TrackingWithoutPidOrFileNameDoesNothing) {
    TempDir ai;
    SidecarRegistry r;
    r.stop_leftovers(ai.path());
    EXPECT_FALSE(r.track(std::nullopt, ai / "srv"));
    // The pid is a live one, the test's own, so the refusal comes from the path: "/" has no file
    // name, and neither has the path below, which ends in a separator.
    EXPECT_FALSE(r.track(static_cast<std::uint32_t>(::getpid()), fs::path("/")));
    EXPECT_FALSE(r.track(static_cast<std::uint32_t>(::getpid()), ai.path() / ""));
    EXPECT_TRUE(r.entries().empty());
    EXPECT_FALSE(fs::exists(ai / "sidecars.json"));
}

TEST(SidecarRegistry, GuardsRemoveEveryEntryOfTheirPid) {
    TempDir ai;
    const fs::path exe = copy_of_sleep(ai.path(), "srv-sleep");
    platform::Child a = start(exe);
    platform::Child b = start(exe);
    SidecarRegistry r;
    r.stop_leftovers(ai.path());
    const auto pid_a = static_cast<std::uint32_t>(a.pid());

    auto a1 = r.track(pid_a, exe);
    auto a2 = r.track(pid_a, exe);
    auto b1 = r.track(static_cast<std::uint32_t>(b.pid()), exe);
    ASSERT_EQ(read_sidecar_file(ai / "sidecars.json").size(), 3u);

    {
        log::LogCapture logs;
        // The guard exists although no entry does, so a caller can treat a child that could not be
        // identified like the others. The warning tells that this child is missing from the list.
        auto unknown = r.track(kNoSuchPid, exe);
        ASSERT_TRUE(unknown) << "an unidentified child still gets a guard";
        EXPECT_EQ(lines(logs), std::vector<std::string>{"[ai] runtime pid 2147483646 could not be identified; a crash "
                                                        "would leave it to the OS"});
        EXPECT_EQ(logs.records().back().level, log::Level::Warn);
        EXPECT_EQ(r.entries().size(), 3u);
    }  // its release rewrites the unchanged list
    EXPECT_EQ(read_sidecar_file(ai / "sidecars.json").size(), 3u);

    // Removal goes by pid and not by registration: of the three entries two belong to the first
    // child, so one release leaves one.
    a1.reset();
    const auto left = read_sidecar_file(ai / "sidecars.json");
    ASSERT_EQ(left.size(), 1u) << "both entries of the pid go";
    EXPECT_EQ(left[0].pid, static_cast<std::uint32_t>(b.pid()));
    // The second guard of the same pid finds nothing left to remove and must not touch the other
    // child's entry.
    a2.reset();
    EXPECT_EQ(read_sidecar_file(ai / "sidecars.json").size(), 1u);

    SidecarGuard moved = std::move(*b1);
    // Destroys the moved-from guard while the new one still holds the registration; if both
    // released, the entry would vanish under a running child.
    b1.reset();
    EXPECT_EQ(r.entries().size(), 1u) << "a moved-from guard releases nothing";
}

TEST(SidecarRegistry, ExitStopsChildrenInRegistrationOrderAndDeletesTheFile) {
    TempDir ai;
    const fs::path exe = copy_of_sleep(ai.path(), "srv-sleep");
    platform::Child a = start(exe);
    platform::Child b = start(exe);
    SidecarRegistry r;
    r.stop_leftovers(ai.path());
    auto ga = r.track(static_cast<std::uint32_t>(a.pid()), exe);
    auto gb = r.track(static_cast<std::uint32_t>(b.pid()), exe);
    ASSERT_TRUE(fs::exists(ai / "sidecars.json"));
    EXPECT_FALSE(r.exiting());

    {
        log::LogCapture logs;
        r.stop_on_exit();
        EXPECT_TRUE(r.exiting());
        EXPECT_EQ(lines(logs), (std::vector<std::string>{"[ai] stopping runtime pid " + std::to_string(a.pid()) + " on exit",
                                                         "[ai] stopping runtime pid " + std::to_string(b.pid()) + " on exit"}));
        EXPECT_TRUE(killed(a));
        EXPECT_TRUE(killed(b));
        EXPECT_FALSE(fs::exists(ai / "sidecars.json"));
    }
    log::LogCapture logs;
    // The first call emptied the list, so a second one finds nothing to stop and logs nothing.
    r.stop_on_exit();
    EXPECT_TRUE(lines(logs).empty());
    // The file is already gone, so one is put back to make the save done by the guard's release
    // visible.
    write_file(ai / "sidecars.json", "[]");
    ga.reset();  // finds no entry; its save deletes the file again
    EXPECT_FALSE(fs::exists(ai / "sidecars.json"));
    EXPECT_TRUE(r.exiting());
}


// Another instance's entries may be in a list this one cannot read: it is
// left as it is, never written over as if it were empty.
TEST(SidecarRegistry, AListThatCannotBeReadIsNeverWrittenOver) {
    TempDir ai;
    const fs::path file = ai / "sidecars.json";
    // A fifo exists at the path but is no regular file, so reading it is an error and not an empty
    // list. If a save took its place, is_fifo below would turn false.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_THROW(read_sidecar_file(file), Error);

    SidecarRegistry r;
    r.stop_leftovers(ai.path());
    const fs::path exe = copy_of_sleep(ai.path(), "srv-sleep");
    platform::Child server = start(exe);
    std::optional<SidecarGuard> guard = r.track(static_cast<std::uint32_t>(server.pid()), exe);
    EXPECT_TRUE(fs::is_fifo(file)) << "the list was replaced";
    guard.reset();
    EXPECT_TRUE(fs::is_fifo(file));
}

}  // namespace
}  // namespace velquor::ai_proc
