#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "fixtures/error_of.hpp"
#include "fixtures/lock_holder.hpp"
#include "fixtures/returns_within.hpp"
#include "fixtures/lock_probe.hpp"
#include "fixtures/temp_dir.hpp"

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
