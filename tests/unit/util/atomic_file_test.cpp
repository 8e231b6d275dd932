/*
 * Tests replacing a file's content in one step: the bytes go to a temporary file beside the
 * target, which is renamed over it before the folder is synced. Most tests judge the outcome from
 * outside, by the target's content and by a folder listing that would show a leftover temporary
 * file. Others pass AtomicWriteSteps with their own rename or sync function, to record the order
 * or to act just before the rename. Those functions share file-level variables with their tests,
 * which must set them before the write. The clean-up tests cover how age, name, stem and a held
 * lock decide what is removed.
 */
#include "util/atomic_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "unit/util/file_size_limit.hpp"
#include "util/detail/atomic_write_steps.hpp"
#include "util/error.hpp"
#include "util/writer_lock.hpp"

namespace fs = std::filesystem;
using velquor::Error;
using velquor::write_file_atomic;
using velquor::testing::FileSizeLimit;
using velquor::testing::read_file;
using velquor::testing::TempDir;
using velquor::testing::write_file;

namespace {

// Sorted because a directory iterator gives no fixed order, so listings can be compared whole.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A write that succeeds gives "no error", so a missing failure shows up as a text mismatch.
// Exceptions other than Error pass through and fail the test.
std::string error_text_of(const fs::path& target, const std::string& bytes) {
    try {
        write_file_atomic(target, bytes);
    } catch (const Error& e) {
        return e.full_text();
    }
    return "no error";
}

}  // namespace

// Only the last extension gives way, so manifest.json.sig keeps its .json. A name without one,
// which includes .hidden with its leading dot, has the hex and .tmp appended. The folder stays the
// same, as a rename needs both paths on one file system.
TEST(AtomicTempPath, ReplacesTheExtension) {
    const std::string hex = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* target;
        const char* expected;
    } cases[] = {
        {"/d/selected.json", "/d/selected.0123456789abcdef0123456789abcdef.tmp"},
        {"/d/manifest.json.sig", "/d/manifest.json.0123456789abcdef0123456789abcdef.tmp"},
        {"/d/models/m1.gguf.sha256", "/d/models/m1.gguf.0123456789abcdef0123456789abcdef.tmp"},
        {"/d/sidecars", "/d/sidecars.0123456789abcdef0123456789abcdef.tmp"},
        {"/d/.hidden", "/d/.hidden.0123456789abcdef0123456789abcdef.tmp"},
        {"relative.txt", "relative.0123456789abcdef0123456789abcdef.tmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velquor::atomic_temp_path(c.target, hex), fs::path(c.expected)) << c.target;
    }
}

TEST(WriteFileAtomic, CreatesAndReplacesLeavingOnlyTheTarget) {
    TempDir dir;
    const auto target = dir / "selected.json";
    write_file_atomic(target, std::string("{\"modelId\":\"a\"}"));
    EXPECT_EQ(read_file(target), "{\"modelId\":\"a\"}");

    // The length is given because the zero byte would otherwise end the string after x. All 4
    // bytes must come back.
    const std::string binary("x\0y\xff", 4);
    write_file_atomic(target, binary);
    EXPECT_EQ(read_file(target), binary);

    // Empty input is a valid write: it leaves an empty file, not the old content.
    const std::vector<std::uint8_t> empty;
    write_file_atomic(target, std::span<const std::uint8_t>(empty));
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"selected.json"});
}

TEST(WriteFileAtomic, TheFileIsItsOwnersAloneEvenWhereTheOldOneWasNot) {
    TempDir dir;
    const auto target = dir / "store.json";
    write_file(target, "old");
    // The old file is made readable by others, so a write that carried its mode over would show
    // 0644 instead of 0600.
    fs::permissions(target, fs::perms(0644));
    write_file_atomic(target, std::string("new"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
}

TEST(WriteFileAtomic, FailureLeavesTargetWholeAndNoTempFile) {
    TempDir dir;

    // Folder missing: the open fails; nothing is created.
    EXPECT_EQ(error_text_of(dir / "missing" / "a.json", "x"), "No such file or directory (os error 2)");
    EXPECT_TRUE(names_in(dir.path()).empty());

    // Target is a folder: the rename fails after the temp file was written.
    fs::create_directory(dir / "busy.json");
    write_file(dir / "busy.json" / "inside", "keep");
    // Only the presence of an error is checked, not its text. The file inside makes the folder
    // non-empty, and its content afterwards shows that the folder was left alone.
    EXPECT_NE(error_text_of(dir / "busy.json", "x"), "no error");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy.json"});
    EXPECT_EQ(read_file(dir / "busy.json" / "inside"), "keep");
}

TEST(WriteFileAtomic, WriteFailingMidwayKeepsOldContent) {
    TempDir dir;
    const auto target = dir / "manifest.json";
    write_file(target, "old content");
    const std::string big(256 * 1024, 'n');
    std::string text;
    {
        // The limit of 4,096 bytes is far below the 262,144 to be written, so the failure comes
        // during the write, before any rename. The block ends the limit object's life before the
        // checks run.
        FileSizeLimit limit(4096);
        text = error_text_of(target, big);
    }
    EXPECT_EQ(text, "File too large (os error 27)");
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"manifest.json"});
}

// Each writer has its own letter, so a mix of two writes, or a cut one, equals none of the six
// contents. Which writer comes last is left open.
TEST(WriteFileAtomic, ConcurrentWritersLeaveOneWholeVersion) {
    TempDir dir;
    const auto target = dir / "sidecars.json";
    constexpr int kWriters = 6;
    std::vector<std::string> contents;
    for (int i = 0; i < kWriters; ++i) contents.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));

    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        // The index is captured by value because the loop changes it while threads run. The
        // contents are shared by reference, which holds because they are only read and outlive the
        // joins.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) write_file_atomic(target, contents[static_cast<std::size_t>(i)]);
        });
    }
    for (auto& t : threads) t.join();

    const std::string final_content = read_file(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sidecars.json"});
}

namespace {

// What the seam saw, in order: "rename <to>", "sync <folder> holding <target's content>".
std::vector<std::string> steps_seen;
// The sync function receives only the folder, so the test leaves the target's path here for it to
// read.
fs::path watched_target;

int recording_rename(const char* from, const char* to) {
    steps_seen.push_back("rename " + fs::path(to).filename().string());
    return std::rename(from, to);
}

// Reading the target at this moment proves the order: "holding new" means the rename has already
// taken effect, where a sync made too early would record "old". Being noexcept, it would end the
// process if an exception left it.
void recording_sync(const fs::path& folder) noexcept {
    steps_seen.push_back("sync " + folder.string() + " holding " + read_file(watched_target));
}

}  // namespace

TEST(AtomicFile, SyncsTheTargetsFolderAfterTheRename) {
    TempDir dir;
    fs::create_directories(dir.path() / "sub");
    watched_target = dir.path() / "sub" / "state.json";
    write_file(watched_target, "old");
    steps_seen.clear();
    const std::string bytes = "new";
    // The span does not own its bytes, so they sit in a named string that outlives the call.
    write_file_atomic(watched_target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                      velquor::detail::AtomicWriteSteps{.rename = recording_rename, .sync_folder = recording_sync});
    EXPECT_EQ(steps_seen, (std::vector<std::string>{"rename state.json",
                                                    "sync " + (dir.path() / "sub").string() + " holding new"}));
}

namespace {

// The folder whose clean-up runs between a write's last byte and its
// rename, as another instance's start may.
fs::path cleaned_folder;
int cleaning_rename(const char* from, const char* to) {
    // The cutoff lies an hour ahead, so the temporary file just written counts as old and its age
    // cannot save it. The empty stem admits every name. Were the file removed here, the rename
    // below would fail for want of its source.
    velquor::remove_stale_atomic_temp_files(cleaned_folder, {}, std::chrono::system_clock::now() + std::chrono::hours(1));
    return std::rename(from, to);
}

}  // namespace

// Older than the start that cleans up, named as a write's temporary file:
// one its writer still holds stays, one nobody holds goes; a newer one, a
// link of such a name (and what it points at), a FIFO and other names stay.
TEST(AtomicTempCleanup, RemovesOnlyStaleTempFilesNoWriterHolds) {
    TempDir dir;
    const std::string hex = "0123456789abcdef0123456789abcdef";
    const fs::path held = dir / ("held." + hex + ".tmp"), stale = dir / ("stale." + hex + ".tmp"),
                   fresh = dir / ("fresh." + hex + ".tmp"), link = dir / ("link." + hex + ".tmp"),
                   fifo = dir / ("fifo." + hex + ".tmp"), store = dir / ("store." + hex + ".tmp");
    // Holding this descriptor plays the part of a writer still at work.
    velquor::UniqueFd writer = velquor::create_locked_file(held);
    ASSERT_TRUE(writer);
    for (const fs::path& p : {stale, fresh, store}) write_file(p, "x");
    write_file(dir / "target", "kept");
    write_file(dir / "other.tmp", "x");
    fs::create_symlink(dir / "target", link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::system_clock::now();
    // The target and other.tmp are aged too, so that their names, not their youth, are what keeps
    // them.
    for (const fs::path& p : {held, stale, store, dir / "target", dir / "other.tmp"})
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(fresh, fs::file_time_type::clock::now() + std::chrono::hours(1));

    // Both stale and store could go by age and name, but the stem limits this call to the first.
    // The next call, with no stem, takes store, and held survives both.
    EXPECT_EQ(velquor::remove_stale_atomic_temp_files(dir.path(), "stale", start), 1) << "the stem is kept to";
    EXPECT_EQ(velquor::remove_stale_atomic_temp_files(dir.path(), {}, start), 1);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"fifo." + hex + ".tmp", "fresh." + hex + ".tmp", "held." + hex + ".tmp",
                                        "link." + hex + ".tmp", "other.tmp", "target"}));
    EXPECT_EQ(read_file(dir / "target"), "kept");

    // Closing the descriptor gives up the lock, so the same call that passed over this file now
    // removes it.
    writer.reset();  // its writer died
    EXPECT_EQ(velquor::remove_stale_atomic_temp_files(dir.path(), {}, start), 1);
    EXPECT_FALSE(fs::exists(held));
    // A missing folder counts as nothing removed and does not throw.
    EXPECT_EQ(velquor::remove_stale_atomic_temp_files(dir / "missing", {}, start), 0);
}

// Another instance's start cleans the folder while this write has written
// its bytes and not yet renamed them: the write still succeeds.
TEST(AtomicFile, AWriteInFlightKeepsItsTempFileThroughAnotherStartsCleanUp) {
    TempDir dir;
    cleaned_folder = dir.path();
    const std::string bytes = "new";
    // Only the rename is replaced here, and it runs the clean-up before doing the real one.
    write_file_atomic(dir / "item.bin", std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                      velquor::detail::AtomicWriteSteps{.rename = cleaning_rename});
    EXPECT_EQ(read_file(dir / "item.bin"), "new");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"item.bin"}));
}
