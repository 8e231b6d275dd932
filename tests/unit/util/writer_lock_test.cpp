// A writer's lock on its own temporary entry, as a clean-up finds it.
#include "util/writer_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "fixtures/lock_holder.hpp"
#include "fixtures/lock_wait_limit_for.hpp"
#include "fixtures/returns_within.hpp"
#include "fixtures/temp_dir.hpp"
#include "util/lock_wait.hpp"

namespace {

using namespace velquor;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

// Each kind of entry a clean-up can meet under a temporary file's or a
// staging folder's name, and whether it may take it.
TEST(WriterLock, AClaimTakesOnlyAnUnheldEntryOfItsKindNeverALinkAndNeverWaits) {
    vt::TempDir dir;
    vt::write_file(dir / "file", "x");
    fs::create_directories(dir / "folder");
    const UniqueFd held_file = create_locked_file(dir / "held-file");
    const UniqueFd held_folder = create_locked_folder(dir / "held-folder");
    ASSERT_TRUE(held_file && held_folder);
    fs::create_symlink(dir / "file", dir / "link-to-file");
    fs::create_symlink(dir / "folder", dir / "link-to-folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        EntryKind kind;
        bool claimed;
    };
    const std::vector<Case> cases = {
        {"file", EntryKind::File, true},           {"folder", EntryKind::Folder, true},
        {"held-file", EntryKind::File, false},     {"held-folder", EntryKind::Folder, false},
        {"link-to-file", EntryKind::File, false},  {"link-to-folder", EntryKind::Folder, false},
        {"fifo", EntryKind::File, false},          {"missing", EntryKind::File, false},
        {"folder", EntryKind::File, false},        {"file", EntryKind::Folder, false},
    };
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<UnusedEntry> entry = claim_unused_entry(folder.get(), c.name, c.kind);
        EXPECT_EQ(entry.has_value(), c.claimed);
        struct stat named {};
        if (entry) {
            ASSERT_EQ(::lstat((dir / c.name).c_str(), &named), 0);
            EXPECT_EQ(entry->status.st_ino, named.st_ino);
        }
    }
    // A claim is a lock like the writer's: the writer's next claim of the
    // same entry waits for nobody and fails while it is held.
    std::optional<UnusedEntry> first = claim_unused_entry(folder.get(), "file", EntryKind::File);
    ASSERT_TRUE(first);
    EXPECT_FALSE(claim_unused_entry(folder.get(), "file", EntryKind::File));
    first.reset();
    EXPECT_TRUE(claim_unused_entry(folder.get(), "file", EntryKind::File));
    EXPECT_EQ(vt::read_file(dir / "file"), "x") << "a claim changes nothing";
}

TEST(WriterLock, ANewEntryIsNeverMadeThroughAnExistingName) {
    vt::TempDir dir;
    vt::write_file(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    for (const char* name : {"target", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(create_locked_file(dir / name));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(create_locked_folder(dir / name));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(vt::read_file(dir / "target"), "kept");
    const UniqueFd made = create_locked_file(dir / "new");
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::fstat(made.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The writer's check once its new entry is locked: the name must still
// stand for the entry it locked. A clean-up that claimed the entry first has
// removed it, and the name may stand for another writer's entry by then;
// the writer must not write into what nobody will rename.
TEST(WriterLock, ANewEntryTakenBeforeItWasLockedIsNotTheWritersAnyMore) {
    vt::TempDir dir;
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto make = [&](const char* name) {
        return UniqueFd(::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    };
    struct Case {
        const char* name;
        bool another_made_since;
    };
    for (const Case c : {Case{"removed", false}, Case{"replaced", true}}) {
        SCOPED_TRACE(c.name);
        UniqueFd made = make(c.name);
        ASSERT_TRUE(made);
        {
            // The clean-up, in the instant between making and locking.
            const std::optional<UnusedEntry> claim = claim_unused_entry(folder.get(), c.name, EntryKind::File);
            ASSERT_TRUE(claim);
            ASSERT_EQ(::unlinkat(folder.get(), c.name, 0), 0);
        }
        UniqueFd other;
        if (c.another_made_since) other = create_locked_file(dir / c.name);
        errno = 0;
        EXPECT_FALSE(lock_new_entry(std::move(made), dir / c.name));
        EXPECT_EQ(errno, ENOENT);
    }
    UniqueFd kept = make("kept");
    EXPECT_TRUE(lock_new_entry(std::move(kept), dir / "kept")) << "an entry nobody took stays the writer's";
}

// A clean-up stopped while it holds its claim keeps the writer no longer than
// the bound: the entry counts as taken, and the writer makes another.
TEST(WriterLock, AClaimHeldPastTheBoundCountsAsTaken) {
    vt::TempDir dir;
    const vt::LockWaitLimitFor short_waits(std::chrono::milliseconds(30));
    UniqueFd made(::open((dir / "entry").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(made);
    {
        const vt::LockHolder cleanup(dir / "entry", vt::LockHolder::Frozen);
        const auto locked = vt::returns_within([made = std::make_shared<UniqueFd>(std::move(made)), path = dir / "entry"] {
            errno = 0;
            const bool held = static_cast<bool>(lock_new_entry(std::move(*made), path));
            return std::pair{held, errno};
        });
        ASSERT_TRUE(locked) << "the wait was not bounded";
        EXPECT_EQ(*locked, (std::pair{false, ENOENT}));
    }
}

}  // namespace
