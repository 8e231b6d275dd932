#include "platform/run_temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "platform/environment.hpp"
#include "util/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using velquor::platform::RunTempDir;
using velquor::testing::mode_of;
using velquor::testing::TempDir;
using velquor::testing::write_file;

const std::string kPrefix = "velquor-" + std::to_string(::geteuid()) + "-";

TEST(RunTempDir, EachRunGetsAFreshPrivateFolderRemovedWhenReleased) {
    TempDir base;
    auto first = RunTempDir::claim_in(base.path());
    auto second = RunTempDir::claim_in(base.path());
    for (const auto& claim : {first, second}) {
        EXPECT_EQ(claim->path().parent_path(), base.path());
        const std::string name = claim->path().filename().string();
        EXPECT_TRUE(name.starts_with(kPrefix) && name.size() == kPrefix.size() + 6) << name;
        EXPECT_TRUE(fs::is_directory(claim->path()));
        EXPECT_EQ(mode_of(claim->path()), 0700u);
    }
    EXPECT_NE(first->path(), second->path());

    const fs::path gone = first->path();
    fs::create_directories(gone / "lumetra-compiler");
    write_file(gone / "lumetra-compiler" / "a.c", "x");
    first.reset();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::is_directory(second->path()));
}

// What a claim removes: an earlier run's folder that nobody holds, and
// nothing else of that place.
TEST(RunTempDir, AClaimRemovesAbandonedFoldersOnlyAndLeavesALiveRunsAlone) {
    TempDir base;
    TempDir elsewhere;
    write_file(elsewhere / "keep", "x");
    auto live = RunTempDir::claim_in(base.path());
    write_file(live->path() / "in-use", "x");

    const fs::path abandoned = base / (kPrefix + "abcdef");
    fs::create_directories(abandoned / "java-1");
    write_file(abandoned / "java-1" / "Main.class", "x");
    fs::create_directory_symlink(elsewhere.path(), base / (kPrefix + "linked"));
    write_file(base / (kPrefix + "afile1"), "x");
    const fs::path kept[] = {
        base / (kPrefix + "linked"),                  // a link of the name is not followed
        base / (kPrefix + "afile1"),                  // not a folder
        base / ("velquor-" + std::to_string(::geteuid())),  // the fixed name of earlier versions
        base / (kPrefix + "short"),                   // not a name mkdtemp gives
        base / "velquor-test-abcdef",
    };
    for (const fs::path& p : kept) {
        if (!fs::exists(fs::symlink_status(p))) fs::create_directory(p);
    }
    // A folder of the name that belongs to another user (only root can make one).
    const fs::path strangers = base / (kPrefix + "other1");
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        fs::create_directory(strangers);
        ASSERT_EQ(::chown(strangers.c_str(), 4242, 4242), 0);
    }

    EXPECT_EQ(velquor::platform::remove_abandoned_run_temp_dirs(base.path()), 1);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(live->path() / "in-use"));
    for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_TRUE(fs::exists(elsewhere / "keep"));
    if (as_root) {
        EXPECT_TRUE(fs::is_directory(strangers));
    }

    // A released run's folder is removed by the next claim too, when it was
    // left (a killed run's lock goes with its process).
    fs::create_directories(abandoned);
    auto next = RunTempDir::claim_in(base.path());
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(live->path() / "in-use"));
}

// A shared temp folder may hold any number of another user's folders named
// like ours; a claim passes them over without opening one.
TEST(RunTempDir, AnotherUsersFoldersOfTheNameAreNotOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
    TempDir base;
    const velquor::UniqueFd opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(opens);
    std::vector<fs::path> strangers;
    for (const char* tail : {"other1", "other2", "other3"}) {
        const fs::path dir = base / (kPrefix + tail);
        fs::create_directory(dir);
        ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
        ASSERT_GE(::inotify_add_watch(opens.get(), dir.c_str(), IN_OPEN), 0);
        strangers.push_back(dir);
    }
    const fs::path abandoned = base / (kPrefix + "mine01");
    fs::create_directory(abandoned);

    EXPECT_EQ(velquor::platform::remove_abandoned_run_temp_dirs(base.path()), 1);
    EXPECT_FALSE(fs::exists(abandoned));
    char event[4096];
    EXPECT_LT(::read(opens.get(), event, sizeof event), 0) << "another user's folder was opened";
    for (const fs::path& dir : strangers) EXPECT_TRUE(fs::is_directory(dir)) << dir;
}

// The owner check without root: the clean-up runs as another user would
// see this user's folders, abandoned ones under that user's name included.
TEST(RunTempDir, AFolderOfTheNameThatAnotherUserOwnsIsLeftAlone) {
    TempDir base;
    const uid_t other = ::geteuid() + 4242;
    const fs::path ours = base / ("velquor-" + std::to_string(other) + "-abcdef");
    fs::create_directories(ours / "java-1");
    EXPECT_EQ(velquor::platform::remove_abandoned_run_temp_dirs(base.path(), other), 0);
    EXPECT_TRUE(fs::is_directory(ours / "java-1"));
    EXPECT_EQ(velquor::platform::remove_abandoned_run_temp_dirs(base.path(), ::geteuid()), 0)
        << "not a name of this user's";
    EXPECT_TRUE(fs::is_directory(ours));
}

TEST(RunTempDir, TheRuntimeFolderComesFirstThenTheTempFolder) {
    TempDir root;
    fs::create_directories(root / "runtime");
    fs::create_directories(root / "tmp");
    write_file(root / "not-a-folder", "x");
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        fs::path base;
    } cases[] = {
        {"runtime folder", {{"XDG_RUNTIME_DIR", (root / "runtime").string()}, {"TMPDIR", (root / "tmp").string()}},
         root / "runtime"},
        {"no runtime folder", {{"TMPDIR", (root / "tmp").string()}}, root / "tmp"},
        {"runtime folder missing", {{"XDG_RUNTIME_DIR", (root / "none").string()}, {"TMPDIR", (root / "tmp").string()}},
         root / "tmp"},
        {"runtime not a folder", {{"XDG_RUNTIME_DIR", (root / "not-a-folder").string()}, {"TMPDIR", (root / "tmp").string()}},
         root / "tmp"},
        {"runtime relative", {{"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", (root / "tmp").string()}}, root / "tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto claim = RunTempDir::claim(velquor::platform::fixed_environment(c.env));
        EXPECT_EQ(claim->path().parent_path(), c.base);
    }
}

}  // namespace
