#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "fixtures/error_of.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/lock_holder.hpp"
#include "fixtures/returns_within.hpp"
#include "fixtures/lock_probe.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/detail/lock_holder_look.hpp"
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

// A holder stopped, or asleep with the lock, makes no progress; one making
// write calls does, and so does the lock going to another holder.
TEST(FileLock, AHolderIsSeenMakingProgressOrNone) {
    TempDir dir;
    const fs::path file = dir / "x.lock";
    for (const LockHolder::Kind kind : {LockHolder::Running, LockHolder::Frozen, LockHolder::Busy}) {
        SCOPED_TRACE(kind);
        LockHolder other(file, kind);
        const detail::HolderLook first = detail::look_at_lock_holder(locked_file(file));
        ASSERT_TRUE(first.seen);
        std::this_thread::sleep_for(50ms);  // what a wait's half bound leaves the holder
        const detail::HolderLook second = detail::look_at_lock_holder(locked_file(file));
        ASSERT_TRUE(second.seen);
        EXPECT_EQ(second.pid, first.pid);
        EXPECT_EQ(detail::made_progress(first, second), kind == LockHolder::Busy);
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

// Only the first wait for a holder that makes no progress meets the bound:
// the next ones give up at once, with the same text, while it stays so;
// once it is gone the lock is taken, and a new stuck holder is waited for
// again.
TEST(FileLock, AStuckHolderCostsOneWaitThenTheBusyTextAtOnce) {
    for (const LockHolder::Kind kind : {LockHolder::Running, LockHolder::Frozen}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const fs::path file = dir / "store.json.lock";
        std::optional<LockHolder> other(std::in_place, file, kind);
        std::uint64_t waits = lock_waits_begun();
        EXPECT_THROW((void)FileLock::hold(file, 100ms), LockBusy);
        EXPECT_EQ(lock_waits_begun(), waits + 1);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(error_of([&] { (void)FileLock::hold(file, 100ms); }), kLockBusyText) << i;
        EXPECT_EQ(lock_waits_begun(), waits + 1) << "a later change waited for the stuck holder again";

        other.reset();
        { const FileLock held = FileLock::hold(file, 100ms); }
        other.emplace(file, kind);
        waits = lock_waits_begun();
        EXPECT_THROW((void)FileLock::hold(file, 100ms), LockBusy);
        EXPECT_EQ(lock_waits_begun(), waits + 1) << "a lock seen free again is waited for again";
    }
}

// A holder that keeps busy (as one writing to a slow disk does) is waited
// for past the bound, and its lock taken once it lets go; a stuck holder
// that comes to life is waited for too.
TEST(FileLock, AHolderMakingProgressIsWaitedForPastTheBound) {
    constexpr auto kBound = 200ms;
    for (const bool thawed : {false, true}) {
        SCOPED_TRACE(thawed ? "stuck, then busy" : "busy");
        TempDir dir;
        const fs::path file = dir / "store.json.lock";
        std::optional<LockHolder> other(std::in_place, file, LockHolder::Busy);
        if (thawed) {
            other->freeze();
            EXPECT_THROW((void)FileLock::hold(file, kBound), LockBusy);
            other->resume();
        }
        const std::uint64_t waits = lock_waits_begun();
        auto waiting = std::async(std::launch::async, [&] { return error_of([&] { (void)FileLock::hold(file, kBound); }); });
        ASSERT_TRUE(velquor::testing::eventually([&] { return lock_waits_begun() > waits; }));
        // Three bounds with the holder busy all along.
        ASSERT_EQ(waiting.wait_for(3 * kBound), std::future_status::timeout) << waiting.get();
        other.reset();
        ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), "(no error)") << "the lock let go was not taken";
    }
}

}  // namespace
}  // namespace velquor::platform
