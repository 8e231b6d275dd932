/*
 * Checks, on real entries in a temporary folder, the functions that open a file by name without
 * following a link. open_regular_nofollow and its _at form hand back a RegularFile, whose
 * descriptor, error, not_regular flag and size the tests read; check_regular takes over a
 * descriptor that is already open. create_new_nofollow and open_no_link_on_the_way hand back a
 * bare UniqueFd and leave the reason for a refusal in errno. Refusals are checked from both sides:
 * the code reported, and the entries on disk, which must be as they were.
 */
#include "util/open_regular_nofollow.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace velquor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// F_GETFL gives the access mode and flags such as O_NONBLOCK and O_APPEND. Close-on-exec is a flag
// of the descriptor and needs F_GETFD instead. The access mode is a field, not a single bit, so
// callers mask with O_ACCMODE and compare.
int status_flags(const RegularFile& file) { return ::fcntl(file.fd.get(), F_GETFL); }

TEST(OpenRegularNofollow, OpensARegularFileWithTheFlagsAsked) {
    TempDir dir;
    testing::write_file(dir / "plain", "twelve bytes");

    const RegularFile read = open_regular_nofollow(dir / "plain", O_RDONLY);
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.size(), 12u);
    EXPECT_EQ(status_flags(read) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(status_flags(read) & O_NONBLOCK, 0) << "cleared once the file is known to be regular";
    EXPECT_NE(::fcntl(read.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    char byte = 0;
    // The first byte of "twelve bytes" shows that the descriptor can be read and still stands at
    // the start of the file.
    EXPECT_EQ(::read(read.fd.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 't');

    const RegularFile asked = open_regular_nofollow(dir / "plain", O_RDWR | O_NONBLOCK | O_APPEND);
    ASSERT_TRUE(asked);
    EXPECT_EQ(status_flags(asked) & O_ACCMODE, O_RDWR);
    EXPECT_NE(status_flags(asked) & O_NONBLOCK, 0) << "kept when the caller asked for it";
    EXPECT_NE(status_flags(asked) & O_APPEND, 0);
}

TEST(OpenRegularNofollow, CreatesWithTheModeAndTruncatesOnlyARegularFile) {
    TempDir dir;
    // The kernel takes the umask's bits off the mode asked for: under 077, 0640 would come out as
    // 0600. The umask belongs to the whole process, so it is put back right after the call, before
    // a failed assertion can leave the test.
    const mode_t old_mask = ::umask(0);
    const RegularFile made = open_regular_nofollow(dir / "new", O_WRONLY | O_CREAT, 0640);
    ::umask(old_mask);
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    testing::write_file(dir / "full", "old contents");
    const RegularFile truncated = open_regular_nofollow(dir / "full", O_WRONLY | O_TRUNC);
    ASSERT_TRUE(truncated);
    // The size is the one after truncation, not the 12 bytes the file held before.
    EXPECT_EQ(truncated.size(), 0u);
    EXPECT_EQ(testing::read_file(dir / "full"), "");

    // An existing empty file is stamped as truncating it would.
    testing::write_file(dir / "empty", "");
    // The first entry is the access time, the second the modification time, both 1000 seconds
    // after the epoch. A new modification time then shows as greater than 1000 without waiting for
    // the clock to move on.
    const struct timespec long_ago[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "empty").c_str(), long_ago, 0), 0);
    ASSERT_TRUE(open_regular_nofollow(dir / "empty", O_WRONLY | O_TRUNC));
    ASSERT_EQ(::stat((dir / "empty").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000);
    EXPECT_EQ(st.st_atime, 1000) << "the last reading is left as it was";
    EXPECT_EQ(st.st_size, 0);

    testing::write_file(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(open_regular_nofollow(dir / "link", O_WRONLY | O_TRUNC));
    EXPECT_EQ(testing::read_file(dir / "target"), "kept") << "nothing truncated through a link";
}

// Every refusal comes back at once: a FIFO without a peer would hang a plain
// open() for ever, so this test would time out rather than fail.
TEST(OpenRegularNofollow, RefusesLinksFifosAndFoldersWithoutBlocking) {
    TempDir dir;
    testing::write_file(dir / "plain", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "plain", dir / "link");
    // The target is not made anywhere in this test. An open with O_CREAT that followed the link
    // would make it, which is what the last check looks for.
    fs::create_symlink(dir / "missing", dir / "dangling");

    // not_regular is true only where the open succeeds and the entry then proves to be of the
    // wrong kind. A folder can be opened for reading and is refused afterwards; for writing the
    // kernel itself answers EISDIR, so the same code comes with the flag false.
    const struct {
        const char* name;
        int flags;
        int error;
        bool not_regular;
    } refused[] = {
        {"link", O_RDONLY, ELOOP, false},
        {"dangling", O_WRONLY | O_CREAT, ELOOP, false},
        {"fifo", O_RDONLY, EINVAL, true},
        {"fifo", O_WRONLY, ENXIO, false},  // no reader: refused by the open itself
        {"fifo", O_RDWR, EINVAL, true},
        {"folder", O_RDONLY, EISDIR, true},
        {"folder", O_WRONLY, EISDIR, false},
        {"absent", O_RDONLY, ENOENT, false},
    };
    for (const auto& r : refused) {
        // Names repeat in the table, so the flags are needed to tell the three fifo rows apart.
        SCOPED_TRACE(std::string(r.name) + " flags " + std::to_string(r.flags));
        const RegularFile file = open_regular_nofollow(dir / r.name, r.flags);
        EXPECT_FALSE(file);
        // No descriptor is handed back, even in the rows where the open itself succeeded.
        EXPECT_EQ(file.fd.get(), -1);
        EXPECT_EQ(file.error, r.error);
        EXPECT_EQ(file.not_regular, r.not_regular);
    }
    EXPECT_FALSE(fs::exists(dir / "missing")) << "nothing created through a dangling link";
}

TEST(OpenRegularNofollow, OpensANameInsideAnOpenFolder) {
    TempDir dir;
    testing::write_file(dir / "plain", "abc");
    fs::create_symlink(dir / "plain", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The names below are looked up from this descriptor and not from the working folder, so it
    // must stay open for all the calls.
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    const RegularFile plain = open_regular_nofollow_at(folder.get(), "plain", O_RDONLY);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain.size(), 3u);
    EXPECT_EQ(open_regular_nofollow_at(folder.get(), "link", O_RDONLY).error, ELOOP);
    EXPECT_TRUE(open_regular_nofollow_at(folder.get(), "fifo", O_RDONLY).not_regular);
}

// The same checks for a descriptor opened another way.
TEST(OpenRegularNofollow, ChecksADescriptorOpenedElsewhere) {
    TempDir dir;
    testing::write_file(dir / "plain", "abc");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // O_NONBLOCK lets a FIFO be opened for reading with no writer. Without it the test would hang
    // in open(), before check_regular is reached.
    const RegularFile fifo =
        check_regular(UniqueFd(::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), O_RDONLY);
    EXPECT_FALSE(fifo);
    EXPECT_TRUE(fifo.not_regular);
    EXPECT_EQ(fifo.error, EINVAL);

    // O_TRUNC goes to check_regular alone, so the emptied file below is its work and not that of
    // open(). O_NONBLOCK is the other way round: set on the descriptor but missing from the flags
    // passed, and therefore cleared.
    const RegularFile plain =
        check_regular(UniqueFd(::open((dir / "plain").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)), O_WRONLY | O_TRUNC);
    ASSERT_TRUE(plain);
    EXPECT_EQ(status_flags(plain) & O_NONBLOCK, 0);
    EXPECT_EQ(testing::read_file(dir / "plain"), "");

    // An empty UniqueFd holds -1, which comes back as a bad descriptor.
    EXPECT_EQ(check_regular(UniqueFd(), O_RDONLY).error, EBADF);
}

// A new file is made only where nothing stands, a link included: the name's
// owner cannot point the write elsewhere.
TEST(CreateNewNofollow, MakesOnlyANameThatIsFree) {
    TempDir dir;
    testing::write_file(dir / "taken", "old");
    fs::create_symlink(dir / "taken", dir / "link");
    fs::create_symlink(dir / "missing", dir / "dangling");

    const UniqueFd made = create_new_nofollow(dir / "new");
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::fstat(made.get(), &st), 0);
    // The call takes no mode here, so 0600 is the function's own choice. A umask such as 022 or
    // 077 leaves these bits alone, so this test need not clear it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A link counts as a taken name whether its target exists or not, so all three give the same
    // code. errno is cleared in each round, or the EEXIST of the round before could pass for this
    // one's.
    for (const char* name : {"taken", "link", "dangling"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_FALSE(create_new_nofollow(dir / name));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(testing::read_file(dir / "taken"), "old");
    EXPECT_FALSE(fs::exists(dir / "missing")) << "nothing created through a dangling link";
}

// A link anywhere on the way fails the open, where a check before it
// resolved the path and a link was planted since.
TEST(OpenNoLinkOnTheWay, RefusesALinkAtAnyStep) {
    TempDir dir;
    fs::create_directory(dir / "real");
    testing::write_file(dir / "real" / "f", "abc");
    // hop puts a link in the middle of a path, while alias and dangling are links in the last
    // place.
    fs::create_directory_symlink(dir / "real", dir / "hop");
    fs::create_symlink(dir / "real" / "f", dir / "real" / "alias");
    fs::create_symlink(dir / "real" / "gone", dir / "real" / "dangling");

    const UniqueFd plain = open_no_link_on_the_way(dir / "real" / "f", O_RDONLY);
    ASSERT_TRUE(plain);
    // check_regular takes ownership of what it is given, so it gets a duplicate and plain keeps
    // its own descriptor.
    EXPECT_TRUE(check_regular(UniqueFd(::dup(plain.get())), O_RDONLY));
    EXPECT_FALSE(has_link_on_the_way(dir / "real" / "f"));
    EXPECT_FALSE(has_link_on_the_way(dir / "real" / "not-yet" / "f")) << "what does not exist is no link";

    const struct {
        fs::path path;
        int flags;
    } refused[] = {
        {dir / "hop" / "f", O_RDONLY},
        {dir / "real" / "alias", O_RDONLY},
        {dir / "real" / "dangling", O_WRONLY | O_CREAT},
        {dir / "hop" / "new", O_WRONLY | O_CREAT},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path.string());
        errno = 0;
        EXPECT_FALSE(open_no_link_on_the_way(r.path, r.flags, 0600));
        EXPECT_EQ(errno, ELOOP);
        // The check by path must agree with the open on each refused path, also where the last
        // name does not exist yet, as in hop/new.
        EXPECT_TRUE(has_link_on_the_way(r.path));
    }
    EXPECT_FALSE(fs::exists(dir / "real" / "gone")) << "nothing created through a dangling link";
    EXPECT_FALSE(fs::exists(dir / "real" / "new")) << "nothing created through a linked folder";
}

}  // namespace
}  // namespace velquor
