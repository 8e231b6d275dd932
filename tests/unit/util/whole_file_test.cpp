/*
 * Checks reading a file whole, writing one and listing a folder. Reading and listing report a
 * failure as an errno value in their result, while write_file_synced throws Error. read_whole_file
 * opens by name; read_to_end takes an open descriptor, here from open_regular_nofollow, and a size
 * hint that must not change what is read.
 */
#include "util/whole_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "util/error.hpp"
#include "util/open_regular_nofollow.hpp"

namespace velquor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The span only points at the characters and must not outlive them. The callers pass literals,
// which last as long as the program.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Only a regular file is read, and nothing blocks: a FIFO without a writer
// would hang a plain open() or read() for ever.
TEST(WholeFile, ReadsRegularFilesOnlyAndNeverBlocks) {
    TempDir dir;
    testing::write_file(dir / "plain", std::string(10000, 'x'));
    testing::write_file(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "plain", dir / "link");
    fs::create_symlink(dir / "missing", dir / "dangling");

    WholeFile plain = read_whole_file(dir / "plain");
    EXPECT_EQ(plain.error, 0);
    EXPECT_EQ(plain.bytes.size(), 10000u);
    EXPECT_EQ(read_whole_file(dir / "empty").error, 0);
    EXPECT_TRUE(read_whole_file(dir / "empty").bytes.empty());

    // A link is refused for being one, before its target matters, so the dangling one gives ELOOP
    // and not ENOENT.
    const struct {
        const char* name;
        int error;
    } refused[] = {{"fifo", EINVAL}, {"folder", EISDIR}, {"link", ELOOP}, {"dangling", ELOOP}, {"absent", ENOENT}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        WholeFile read = read_whole_file(dir / r.name);
        EXPECT_EQ(read.error, r.error);
        EXPECT_TRUE(read.bytes.empty());
    }
}

// The length found when opening sizes the buffer; a file longer than that
// (one that grew, or a /proc file whose length reads as 0) is read to its
// end all the same, and the bytes arrive whole and in order.
TEST(WholeFile, ReadsEveryByteWhateverTheSizeHint) {
    TempDir dir;
    std::string content(3u << 20, '\0');  // beyond one read and in a large block
    // The pattern repeats after 251 bytes, which no power of two is a multiple of, so a block of
    // such a size that is lost, doubled or out of place shows.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 % 251);
    testing::write_file(dir / "big", content);
    testing::write_file(dir / "empty", "");

    const auto text_of = [](const WholeFile& f) {
        return std::string(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    };
    WholeFile whole = read_whole_file(dir / "big");
    ASSERT_EQ(whole.error, 0);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 3 MiB on a failure.
    EXPECT_TRUE(text_of(whole) == content);

    // The hints are none, far too small, one byte short and 100 too many; the last must not leave
    // extra bytes at the end.
    for (std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{content.size() - 1},
                               std::uint64_t{content.size() + 100}}) {
        SCOPED_TRACE(hint);
        // Opened anew for each hint, as the read before left its descriptor at the end of the
        // file.
        const RegularFile file = open_regular_nofollow(dir / "big", O_RDONLY);
        ASSERT_TRUE(file);
        WholeFile read = read_to_end(file.fd.get(), hint);
        EXPECT_EQ(read.error, 0);
        EXPECT_TRUE(text_of(read) == content);
    }

    const RegularFile empty = open_regular_nofollow(dir / "empty", O_RDONLY);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(read_to_end(empty.fd.get(), 0).bytes.empty());
}

TEST(WholeFile, SyncedWriteReplacesARegularFileAndRefusesTheRest) {
    TempDir dir;
    write_file_synced(dir / "new", bytes_of("first"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The second text is shorter on purpose: without truncation the file would read "2ndst".
    write_file_synced(dir / "new", bytes_of("2nd"));
    EXPECT_EQ(testing::read_file(dir / "new"), "2nd") << "truncated, then written";

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    testing::write_file(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    for (const char* name : {"fifo", "link", "dangling"}) {
        SCOPED_TRACE(name);
        // The FIFO has no reader, so a write open that blocked would hang here instead of
        // throwing.
        EXPECT_THROW(write_file_synced(dir / name, bytes_of("x")), Error);
    }
    EXPECT_EQ(testing::read_file(dir / "target"), "kept");
    EXPECT_FALSE(fs::exists(dir / "elsewhere")) << "nothing created through a link";
}

TEST(WholeFile, ListsNamesWithoutDotEntries) {
    TempDir dir;
    testing::write_file(dir / "a", "");
    fs::create_directory(dir / "b");
    FolderListing listing = list_folder(dir.path());
    EXPECT_EQ(listing.error, 0);
    // A folder's entries come in no set order, so they are sorted before the comparison.
    std::sort(listing.names.begin(), listing.names.end());
    EXPECT_EQ(listing.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list_folder(dir / "none").error, ENOENT);
}

}  // namespace
}  // namespace velquor
