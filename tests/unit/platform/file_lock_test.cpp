#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/error_of.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/lock_holder.hpp"
#include "fixtures/returns_within.hpp"
#include "fixtures/lock_probe.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/detail/lock_holder_look.hpp"
#include "platform/detail/watched_lock.hpp"
#include "platform/keeper/shared/proc_stat.hpp"
#include "util/lock_wait.hpp"

namespace velquor::platform {
namespace {

namespace fs = std::filesystem;
using velquor::testing::error_of;
using velquor::testing::lock_file_free;
using velquor::testing::TempDir;

TEST(FileLock, AnotherHolderWaitsUntilItIsReleased) {
    TempDir dir;
    const fs::path file = lock_file_beside(dir / "store.json");
    EXPECT_EQ(file, dir / "store.json.lock");
    {
        std::optional<FileLock> held = FileLock::hold(file);
        EXPECT_EQ(velquor::testing::mode_of(file), 0600);
        EXPECT_FALSE(lock_file_free(file));
        FileLock moved = std::move(*held);
        held.reset();
        EXPECT_FALSE(lock_file_free(file)) << "a moved-from lock releases nothing";
    }
    EXPECT_TRUE(lock_file_free(file));
    EXPECT_TRUE(fs::exists(file)) << "the lock file stays for the next holder";
    const FileLock again = FileLock::hold(file);
    EXPECT_FALSE(lock_file_free(file));
}

TEST(FileLock, NeverThroughALinkNorOnAnythingButARegularFile) {
    TempDir dir;
    velquor::testing::write_file(dir / "target", "");
    fs::create_symlink(dir / "target", dir / "link.lock");
    EXPECT_EQ(error_of([&] { (void)FileLock::hold(dir / "link.lock"); }),
              "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(lock_file_free(dir / "target"));

    ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
    EXPECT_EQ(error_of([&] { (void)FileLock::hold(dir / "fifo.lock"); }),
              "the lock file " + (dir / "fifo.lock").string() + " is not a regular file: remove it")
        << "refused, not waited on";
    fs::create_directory(dir / "folder.lock");
    EXPECT_EQ(error_of([&] { (void)FileLock::hold(dir / "folder.lock"); }),
              "the lock file " + (dir / "folder.lock").string() + " is a folder, not a file: remove the folder");
    EXPECT_EQ(error_of([&] { (void)FileLock::hold(dir / "missing" / "x.lock"); }),
              "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velquor::platform

namespace velquor::platform {
namespace {

// Another instance holds the lock, running or stopped: the wait gives up at
// its bound with the busy text, and the lock is taken at once once it is gone.
TEST(FileLock, AHolderPastTheBoundIsBusy) {
    for (const auto kind : {velquor::testing::LockHolder::Running, velquor::testing::LockHolder::Frozen}) {
        TempDir dir;
        const fs::path file = dir / "store.json.lock";
        std::optional<velquor::testing::LockHolder> other(std::in_place, file, kind);
        const auto text = velquor::testing::returns_within(
            [file] { return error_of([&] { (void)FileLock::hold(file, std::chrono::milliseconds(50)); }); });
        ASSERT_TRUE(text) << "the wait was not bounded";
        EXPECT_EQ(*text, kLockBusyText);
        EXPECT_THROW((void)FileLock::hold(file, std::chrono::milliseconds(0)), LockBusy);
        other.reset();
        const FileLock held = FileLock::hold(file, std::chrono::milliseconds(0));
        EXPECT_FALSE(lock_file_free(file));
    }
}

}  // namespace
}  // namespace velquor::platform

namespace velquor::platform {
namespace {

using namespace std::chrono_literals;
using velquor::testing::LockHolder;

detail::LockedFile locked_file(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return {st.st_dev, st.st_ino};
}

std::uint64_t cpu_ticks_of(pid_t pid) {
    const std::string stat = velquor::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto user = proc_stat_number(stat, 14);
    const auto system = proc_stat_number(stat, 15);
    return user && system ? *user + *system : 0;
}

// Only the lock's own work is progress: a thread of the holder writing for
// the disk, or the lock going to another holder or let go. A holder asleep,
// stopped, spinning in another thread or with every thread in a disk wait
// that never ends (as the freezer shows them) makes none, however long it
// is given.
TEST(FileLock, OnlyTheLocksOwnWorkIsProgress) {
    TempDir dir;
    const fs::path file = dir / "x.lock";
    if (!velquor::testing::counts_disk_writes(dir.path())) GTEST_SKIP() << "the test folder's disk counts no writes";
    for (const LockHolder::Kind kind :
         {LockHolder::Running, LockHolder::Frozen, LockHolder::Spinning, LockHolder::DiskWait, LockHolder::Stepped}) {
        SCOPED_TRACE(velquor::testing::kind_name(kind));
        LockHolder other(file, kind);
        const detail::HolderLook first = detail::look_at_lock_holder(locked_file(file));
        ASSERT_TRUE(first.seen);
        if (kind == LockHolder::Spinning) {
            const std::uint64_t ticks = cpu_ticks_of(other.pid());
            ASSERT_TRUE(velquor::testing::eventually([&] { return cpu_ticks_of(other.pid()) > ticks + 2; }))
                << "the spinning thread never ran";
        }
        const detail::HolderLook second = detail::look_at_lock_holder(locked_file(file));
        ASSERT_TRUE(second.seen);
        EXPECT_EQ(second.pid, first.pid);
        EXPECT_FALSE(detail::made_progress(first, second)) << "no write between the looks";
        if (kind == LockHolder::Stepped) {
            other.step();
            EXPECT_TRUE(detail::made_progress(second, detail::look_at_lock_holder(locked_file(file))))
                << "a block written between the looks";
        }
        other.release();
        const LockHolder next(file, LockHolder::Frozen);
        EXPECT_TRUE(detail::made_progress(second, detail::look_at_lock_holder(locked_file(file))))
            << "the lock changed hands";
    }
    detail::HolderLook last;
    {
        const LockHolder other(file, LockHolder::Frozen);
        last = detail::look_at_lock_holder(locked_file(file));
    }
    const detail::HolderLook nobody = detail::look_at_lock_holder(locked_file(file));
    EXPECT_TRUE(nobody.table_read);
    EXPECT_FALSE(nobody.seen) << "a free lock has no holder";
    EXPECT_TRUE(detail::made_progress(last, nobody)) << "the holder let go";
    EXPECT_FALSE(detail::made_progress(nobody, nobody));
    EXPECT_FALSE(detail::made_progress(detail::HolderLook{}, nobody)) << "what was never seen shows no progress";
}

// A thread's own counters, looked at by hand: its writes for the disk count
// (one that began since the last look, too), its running or waiting on the
// disk once it has written, waits on the disk that keep ending, and a
// stopped holder going on; a thread that never wrote running or in a disk
// wait does not, nor the freezer's wait, nor anything another look cannot
// compare.
TEST(FileLock, OnlyAThreadWritingForTheDiskShowsTheLocksWork) {
    const auto look = [](std::vector<detail::ThreadLook> threads) {
        detail::HolderLook holder;
        holder.table_read = holder.seen = true;
        holder.pid = ::getpid() + 100000;  // never this process
        holder.started = 7;
        holder.threads = std::move(threads);
        return holder;
    };
    // disk_wait: in D where the kernel names, not in the freezer's wait.
    const auto thread = [](pid_t tid, char state, std::uint64_t written, std::uint64_t waits, std::uint64_t ran = 0,
                           bool disk_wait = false) {
        return detail::ThreadLook{tid, state, ran, disk_wait, true, written, true, waits};
    };
    struct Row {
        const char* name;
        std::vector<detail::ThreadLook> before, now;
        bool progress;
    };
    const Row rows[] = {
        {"nothing moved", {thread(1, 'S', 10, 5), thread(2, 'R', 0, 1)}, {thread(1, 'S', 10, 5), thread(2, 'R', 0, 1)},
         false},
        {"one thread wrote", {thread(1, 'S', 10, 5), thread(2, 'R', 0, 1)},
         {thread(1, 'S', 10, 5), thread(2, 'R', 4096, 1)}, true},
        {"running and sleeping, never written", {thread(1, 'S', 0, 5), thread(2, 'R', 0, 1)},
         {thread(1, 'R', 0, 9), thread(2, 'S', 0, 8)}, false},
        {"a thread that never wrote ran", {thread(1, 'S', 10, 5), thread(2, 'R', 0, 1, 40)},
         {thread(1, 'S', 10, 5), thread(2, 'R', 0, 1, 90)}, false},
        {"a thread that has written ran", {thread(1, 'S', 10, 5, 40), thread(2, 'R', 0, 1)},
         {thread(1, 'R', 10, 5, 41), thread(2, 'R', 0, 1)}, true},
        {"a thread that has written, not run", {thread(1, 'S', 10, 5, 40)}, {thread(1, 'S', 10, 5, 40)}, false},
        {"a thread that has written, waiting for a CPU", {thread(1, 'S', 10, 5, 40)}, {thread(1, 'R', 10, 5, 40)},
         true},
        {"a thread that never wrote, waiting for a CPU", {thread(1, 'R', 0, 5, 40)}, {thread(1, 'R', 0, 5, 40)},
         false},
        {"a thread that has written, in a disk wait", {thread(1, 'D', 10, 5, 40, true)},
         {thread(1, 'D', 10, 5, 40, true)}, true},
        {"a thread that has written, in the freezer's wait", {thread(1, 'D', 10, 5, 40)}, {thread(1, 'D', 10, 5, 40)},
         false},
        {"a thread that never wrote, in a disk wait", {thread(1, 'D', 0, 5, 40, true)},
         {thread(1, 'D', 0, 5, 40, true)}, false},
        {"a disk wait that never ends", {thread(1, 'D', 10, 5)}, {thread(1, 'D', 10, 5)}, false},
        {"disk waits that keep ending", {thread(0, 'D', 0, 5, 0, true)}, {thread(0, 'D', 0, 6, 0, true)}, true},
        {"waits ending, not on the disk now", {thread(1, 'D', 0, 5, 0, true)}, {thread(1, 'S', 0, 6)}, false},
        {"gone into the freezer's wait", {thread(1, 'S', 0, 5)}, {thread(1, 'D', 0, 6)}, false},
        {"a new thread that wrote", {thread(1, 'S', 10, 5)}, {thread(1, 'S', 10, 5), thread(3, 'S', 4096, 1)}, true},
        {"a new thread in a disk wait", {thread(1, 'S', 10, 5)}, {thread(1, 'S', 10, 5), thread(3, 'D', 0, 1)},
         false},
        {"a thread gone", {thread(1, 'S', 10, 5), thread(2, 'D', 99, 5)}, {thread(1, 'S', 10, 5)}, false},
        {"stopped, then going on", {thread(1, 'T', 10, 5), thread(2, 'T', 0, 1)},
         {thread(1, 'S', 10, 6), thread(2, 'R', 0, 1)}, true},
        {"stopped at both looks", {thread(1, 'T', 10, 5)}, {thread(1, 't', 10, 5)}, false},
        {"going on, then stopped", {thread(1, 'S', 10, 5)}, {thread(1, 'T', 10, 5)}, false},
        {"counters unreadable now", {thread(1, 'D', 10, 5, 0, true)},
         {detail::ThreadLook{1, 'D', 0, false, false, 0, false, 0}}, false},
        {"counters unreadable before", {detail::ThreadLook{1, 'D', 0, true, false, 0, false, 0}},
         {thread(1, 'D', 10, 6, 0, true)}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(detail::made_progress(look(row.before), look(row.now)), row.progress);
    }
    detail::HolderLook other_start = look({thread(1, 'S', 10, 5)});
    other_start.started = 8;
    EXPECT_TRUE(detail::made_progress(look({thread(1, 'S', 10, 5)}), other_start)) << "a reused id is another holder";
}

// A watch whose looks step the holder first: a block written before each.
struct SteppingWatch : detail::LockHolderWatch {
    SteppingWatch(detail::LockedFile file, LockHolder& holder, int steps) : LockHolderWatch(file), holder(holder), steps(steps) {}
    bool progressed() noexcept override {
        if (++looks <= steps) {
            try {
                holder.step();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
        if (looks == release_at) holder.release();
        return LockHolderWatch::progressed();
    }
    LockHolder& holder;
    int steps;
    int release_at = 0;  // none
    int looks = 0;
};

// Only the first wait for a holder that does not let go meets the bound,
// whatever its threads do: the next ones give up at once, with the same
// text, while the same holder keeps the lock; once it is gone the lock is
// taken, and another holder that took it meanwhile is waited for again, as
// one after a lock seen free.
TEST(FileLock, AStuckHolderCostsOneWaitThenTheBusyTextAtOnce) {
    for (const LockHolder::Kind kind : {LockHolder::Running, LockHolder::Frozen, LockHolder::Spinning,
                                        LockHolder::DiskWait, LockHolder::Stepped}) {
        SCOPED_TRACE(velquor::testing::kind_name(kind));
        TempDir dir;
        const fs::path file = dir / "store.json.lock";
        std::optional<LockHolder> other(std::in_place, file, kind);
        std::uint64_t waits = lock_waits_begun();
        EXPECT_THROW((void)FileLock::hold(file, 100ms), LockBusy);
        EXPECT_EQ(lock_waits_begun(), waits + 1);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(error_of([&] { (void)FileLock::hold(file, 100ms); }), kLockBusyText) << i;
        EXPECT_EQ(lock_waits_begun(), waits + 1) << "a later change waited for the stuck holder again";

        // Another holder took it, unseen by this process in between.
        other.reset();
        other.emplace(file, kind);
        waits = lock_waits_begun();
        EXPECT_THROW((void)FileLock::hold(file, 100ms), LockBusy);
        EXPECT_EQ(lock_waits_begun(), waits + 1) << "a new holder was not waited for";

        other.reset();
        { const FileLock held = FileLock::hold(file, 100ms); }
        other.emplace(file, kind);
        waits = lock_waits_begun();
        EXPECT_THROW((void)FileLock::hold(file, 100ms), LockBusy);
        EXPECT_EQ(lock_waits_begun(), waits + 1) << "a lock seen free again is waited for again";
    }
}

// A holder whose writes go on (a slow disk's writer) is waited for past the
// bound, and its lock taken once it lets go; so is a holder given up on at
// the bound once it writes again (a stopped instance that goes on). One
// that writes at every look and never lets go is given up on at the
// longest wait's last look, and later waits give up at once while it keeps
// the lock, its writes going on.
TEST(FileLock, AHolderWritingIsWaitedForUpToTheLongestWait) {
    constexpr auto kBound = 20ms;
    TempDir dir;
    if (!velquor::testing::counts_disk_writes(dir.path())) GTEST_SKIP() << "the test folder's disk counts no writes";
    const fs::path file = dir / "store.json.lock";
    const UniqueFd fd = open_lock_file(file);
    {
        LockHolder other(file, LockHolder::Stepped);
        EXPECT_EQ(error_of([&] { (void)FileLock::hold(file, kBound); }), kLockBusyText);
        std::uint64_t waits = lock_waits_begun();
        EXPECT_EQ(error_of([&] { (void)FileLock::hold(file, kBound); }), kLockBusyText);
        EXPECT_EQ(lock_waits_begun(), waits) << "a holder doing nothing was waited for again";
        other.step();
        EXPECT_EQ(error_of([&] { (void)FileLock::hold(file, kBound); }), kLockBusyText);
        EXPECT_EQ(lock_waits_begun(), waits + 1) << "a holder writing again was not waited for";
    }
    {
        LockHolder other(file, LockHolder::Stepped);
        SteppingWatch watch(locked_file(file), other, 6);  // three bounds of writes
        watch.release_at = 7;
        EXPECT_EQ(error_of([&] { detail::lock_watched(fd.get(), locked_file(file), kBound, watch); }), "(no error)")
            << "the lock let go was not taken";
        EXPECT_EQ(watch.looks, 7);
        ASSERT_EQ(::flock(fd.get(), LOCK_UN), 0);
    }
    LockHolder other(file, LockHolder::Stepped);
    SteppingWatch watch(locked_file(file), other, 1000);
    EXPECT_EQ(error_of([&] { detail::lock_watched(fd.get(), locked_file(file), kBound, watch); }), kLockBusyText);
    EXPECT_EQ(watch.looks, kLooksInLongestWait) << "a holder at work given more looks than the longest wait's";
    const std::uint64_t waits = lock_waits_begun();
    for (int i = 0; i < 10; ++i) {
        other.step();
        EXPECT_EQ(error_of([&] { (void)FileLock::hold(file, kBound); }), kLockBusyText) << i;
    }
    EXPECT_EQ(lock_waits_begun(), waits) << "the holder given up on at the longest wait was waited for again";
}

}  // namespace
}  // namespace velquor::platform
