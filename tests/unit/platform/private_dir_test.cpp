#include "platform/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <filesystem>

#include "fixtures/temp_dir.hpp"
#include "util/error.hpp"

namespace fs = std::filesystem;
using velquor::testing::mode_of;
using velquor::testing::TempDir;

TEST(PrivateDir, CreatedWithParentsAsOwnerOnly) {
    TempDir dir;
    const auto data = dir / "share" / "app.velquor.desk";
    velquor::platform::create_private_dir(data);
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(mode_of(data), 0700u);

    // An existing folder is left as the user made it.
    const auto mine = dir / "mine";
    fs::create_directory(mine);
    ::chmod(mine.c_str(), 0755);
    velquor::platform::create_private_dir(mine);
    EXPECT_EQ(mode_of(mine), 0755u);

    velquor::testing::write_file(dir / "file", "x");
    EXPECT_THROW(velquor::platform::create_private_dir(dir / "file"), velquor::Error);
}

TEST(PrivateDir, SharedPlaceFolderMustBeOursAndPrivate) {
    TempDir dir;
    const auto temp = dir / "velquor-1000";
    velquor::platform::ensure_private_shared_dir(temp);
    EXPECT_EQ(mode_of(temp), 0700u);

    // Someone opened it up: access is taken back.
    ::chmod(temp.c_str(), 0777);
    velquor::platform::ensure_private_shared_dir(temp);
    EXPECT_EQ(mode_of(temp), 0700u);

    // A link planted in its place is refused, even one to a folder of ours.
    const auto planted = dir / "planted";
    fs::create_directory_symlink(temp, planted);
    EXPECT_THROW(velquor::platform::ensure_private_shared_dir(planted), velquor::Error);

    velquor::testing::write_file(dir / "file", "x");
    EXPECT_THROW(velquor::platform::ensure_private_shared_dir(dir / "file"), velquor::Error);
}

TEST(PrivateDir, OwnerOnlyDirsMakeEachNewFolderPrivate) {
    TempDir dir;
    const auto shared = dir / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    const auto deep = shared / "a" / "b";
    velquor::platform::create_owner_only_dirs(deep);
    velquor::platform::create_owner_only_dirs(deep);  // already there
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(mode_of(shared / "a"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_EQ(mode_of(shared), 0755u) << "an existing folder is left as it is";
    velquor::platform::create_owner_only_dirs("");  // nothing to make

    velquor::testing::write_file(dir / "file", "x");
    for (const auto& blocked : {dir / "file", dir / "file" / "below"}) {
        try {
            velquor::platform::create_owner_only_dirs(blocked);
            ADD_FAILURE() << "expected a failure for " << blocked;
        } catch (const velquor::Error& e) {
            EXPECT_EQ(e.full_text(), "Not a directory (os error 20)") << blocked;
        }
    }
}

// The data folder (and its log folder): one of this user's is closed, whatever
// mode the user's umask, mkdir or an earlier build left it with; another
// user's (named through the owner seam: a test cannot make a folder of
// another owner without root) is refused and left as it is.
TEST(PrivateDir, AnOwnFolderIsMadePrivateAndAnotherUsersIsRefused) {
    TempDir dir;
    const auto data = dir / "data";
    fs::create_directory(data);
    for (const mode_t mode : {0700, 0750, 0755, 0775, 0777, 0720, 0702, 01777}) {
        SCOPED_TRACE(std::to_string(mode));
        ASSERT_EQ(::chmod(data.c_str(), mode), 0);
        EXPECT_NO_THROW(velquor::platform::make_own_folder_private(data, "the data folder"));
        EXPECT_EQ(mode_of(data) & 0777, 0700u);
    }
    for (const mode_t mode : {0700, 0775}) {
        SCOPED_TRACE(std::to_string(mode));
        ASSERT_EQ(::chmod(data.c_str(), mode), 0);
        try {
            velquor::platform::make_own_folder_private(data, "the data folder", ::geteuid() + 1);
            ADD_FAILURE() << "another user's folder taken";
        } catch (const velquor::Error& e) {
            EXPECT_EQ(e.full_text(),
                      "the data folder " + data.string() + " belongs to another user: use a folder of your own");
        }
        EXPECT_EQ(mode_of(data), mode) << "another user's folder is left as it is";
    }

    // Nothing there, or not a folder: left for its maker to report.
    EXPECT_NO_THROW(velquor::platform::make_own_folder_private(dir / "missing", "the data folder"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    velquor::testing::write_file(dir / "file", "x");
    EXPECT_NO_THROW(velquor::platform::make_own_folder_private(dir / "file", "the data folder"));
}

// A link (the default folder moved to another disk): its target is the
// folder, made private when it is this user's; a link to nothing is refused.
TEST(PrivateDir, ALinkedFolderIsItsTargetAndALinkToNothingIsRefused) {
    TempDir dir;
    const auto target = dir / "elsewhere";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0775);
    const auto link = dir / "data";
    fs::create_directory_symlink(target, link);
    velquor::platform::make_own_folder_private(link, "the data folder");
    EXPECT_EQ(mode_of(target), 0700u);
    EXPECT_TRUE(fs::is_symlink(link));

    const auto dangling = dir / "dangling";
    fs::create_directory_symlink(dir / "gone", dangling);
    try {
        velquor::platform::make_own_folder_private(dangling, "the data folder");
        ADD_FAILURE() << "a link to nothing taken";
    } catch (const velquor::Error& e) {
        EXPECT_EQ(e.full_text(), "the data folder " + dangling.string() + " is a link to " + (dir / "gone").string() +
                                     ", which does not exist: make that folder or remove the link");
    }
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

// Runs `check` as a user without the power to change any folder's mode: this
// process's own when it is not root, else a child with nobody's ids.
template <typename Check>
void without_privileges(Check check) {
    if (::geteuid() != 0) return check();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        check();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check as nobody failed: " << status;
}

// A folder whose mode cannot be changed (a disk that keeps no permissions):
// refused only while others can write in it. Root's /tmp and / stand for
// such folders here, with the process named as their owner through the
// seam: its chmod fails there as on such a disk.
TEST(PrivateDir, AFolderThatCannotBeClosedIsRefusedOnlyWhenOthersCanWriteInIt) {
    struct stat tmp {};
    struct stat root {};
    ASSERT_EQ(::stat("/tmp", &tmp), 0);
    ASSERT_EQ(::stat("/", &root), 0);
    if (tmp.st_uid != 0 || (tmp.st_mode & S_IWOTH) == 0 || root.st_uid != 0 || (root.st_mode & 022) != 0)
        GTEST_SKIP() << "/tmp and / are not root's, open to all and closed to others' writes here";
    without_privileges([] {
        try {
            velquor::platform::make_own_folder_private("/tmp", "the data folder", 0);
            ADD_FAILURE() << "a folder others can change taken";
        } catch (const velquor::Error& e) {
            EXPECT_EQ(e.full_text(),
                      "the data folder /tmp can be changed by other users and cannot be made yours alone: keep it on "
                      "a disk that keeps file permissions, or use another folder (Operation not permitted (os error "
                      "1))");
        }
        EXPECT_NO_THROW(velquor::platform::make_own_folder_private("/", "the data folder", 0))
            << "only readable by others: used as it is";
    });
    ASSERT_EQ(::stat("/tmp", &tmp), 0);
    EXPECT_EQ(tmp.st_mode & 07777, 01777u);
}

// A chmod the disk refuses, through the mode seam: on a read-only disk the
// refusal names that cause, as the one to mend; where the disk refuses
// otherwise, others' write access is the cause and the system's text is
// added. Either way the folder is left as it was.
TEST(PrivateDir, AFolderWhoseModeTheDiskRefusesSaysWhy) {
    struct Row {
        int error;
        std::string text;  // after "the data folder <dir>"
    };
    static int refusal = 0;
    const auto refuse = [](const char*, mode_t) {
        errno = refusal;
        return -1;
    };
    for (const Row& row : {Row{EROFS, " cannot be made yours alone: the disk is read-only: keep it on a disk the app "
                                      "can write to, or use another folder"},
                           Row{EPERM, " can be changed by other users and cannot be made yours alone: keep it on a "
                                      "disk that keeps file permissions, or use another folder (Operation not "
                                      "permitted (os error 1))"}}) {
        SCOPED_TRACE(row.error);
        TempDir dir;
        const auto data = dir / "data";
        fs::create_directory(data);
        ASSERT_EQ(::chmod(data.c_str(), 0775), 0);
        refusal = row.error;
        try {
            velquor::platform::make_own_folder_private(data, "the data folder", ::geteuid(), refuse);
            ADD_FAILURE() << "a folder others can change taken";
        } catch (const velquor::Error& e) {
            EXPECT_EQ(e.full_text(), "the data folder " + data.string() + row.text);
        }
        EXPECT_EQ(mode_of(data), 0775u);
        ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
        EXPECT_NO_THROW(velquor::platform::make_own_folder_private(data, "the data folder", ::geteuid(), refuse))
            << "only readable by others: used as it is";
    }
}
