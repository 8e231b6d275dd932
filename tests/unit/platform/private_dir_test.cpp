#include "platform/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The data folder: refused when it is another user's (named through the
// owner seam: a test cannot make a folder of another owner) or when others
// may write in it; a folder only readable by others, or a missing one, passes.
TEST(PrivateDir, ADataFolderMustBeOursAndWrittenByNoOneElse) {
    TempDir dir;
    const auto data = dir / "data";
    fs::create_directory(data);
    struct Case {
        mode_t mode;
        bool refused;
    };
    for (const Case c : {Case{0700, false}, Case{0755, false}, Case{0750, false}, Case{0720, true}, Case{0702, true},
                         Case{0770, true}, Case{0777, true}}) {
        SCOPED_TRACE(std::to_string(c.mode));
        ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
        std::string text;
        try {
            velquor::platform::ensure_own_data_dir(data);
        } catch (const velquor::Error& e) {
            text = e.full_text();
        }
        EXPECT_EQ(text, c.refused ? "the data folder " + data.string() +
                                        " can be changed by other users: make it yours alone (chmod 700) or use "
                                        "another folder"
                                  : "");
        EXPECT_EQ(mode_of(data), c.mode) << "checked, not changed";
    }
    ::chmod(data.c_str(), 0700);
    try {
        velquor::platform::ensure_own_data_dir(data, ::geteuid() + 1);
        ADD_FAILURE() << "another user's folder taken";
    } catch (const velquor::Error& e) {
        EXPECT_EQ(e.full_text(), "the data folder " + data.string() + " belongs to another user: use a folder of your own");
    }
    EXPECT_NO_THROW(velquor::platform::ensure_own_data_dir(data, ::geteuid()));
    EXPECT_NO_THROW(velquor::platform::ensure_own_data_dir(dir / "missing"));
}
