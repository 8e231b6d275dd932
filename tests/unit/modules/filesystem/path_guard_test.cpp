/*
 * Tests the guard that keeps file commands out of the protected entries of the data folder, on a
 * real tree of folders, symbolic links and hard links. The fixture builds the tree, refused()
 * turns the guard's throw into a bool, and tables of paths state which are refused. The last tests
 * take the path normalising and the lower-casing on their own, where a wrong result is easier to
 * place than in a plain yes or no.
 */
#include "modules/filesystem/path_guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/test_app.hpp"
#include "modules/filesystem/lower_case.hpp"
#include "platform/protected_entries.hpp"
#include "util/error.hpp"

namespace {

using namespace velquor;
namespace vt = velquor::testing;
namespace fs = std::filesystem;
using filesystem::ensure_path_allowed;
using filesystem::normalize_path;

// Tells whether the guard throws for the path. An Error with another text than kRefusal still
// counts as refused but fails the running test, so an unrelated failure cannot pass for a refusal.
bool refused(const shell::AppHandle& app, const std::string& path) {
    try {
        ensure_path_allowed(app, path);
        return false;
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), filesystem::kRefusal);
        return true;
    }
}

// The tree is built anew for each test, with d as the data folder and "elsewhere" as a sibling
// outside it.
class PathGuard : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(d / "ai" / "models");
        fs::create_directories(d / "other");
        fs::create_directories(t.dir / "elsewhere" / "deep");
        vt::write_file(d / ".offline_labs.key", "k");
        vt::write_file(d / "plain.txt", "p");
        fs::create_hard_link(d / ".offline_labs.key", d / "hk");                 // the key under another name
        fs::create_hard_link(d / ".offline_labs.key", t.dir / "elsewhere" / "hk2");
        fs::create_hard_link(d / "plain.txt", d / "plain-link");
        fs::create_symlink(d / "ai", t.dir / "to-ai");                            // a link into ai
        fs::create_symlink(d / "ai" / "models", t.dir / "to-models");             // one to a folder inside it
        fs::create_symlink(d / "other", t.dir / "elsewhere" / "to-other");         // "to-other/.." is d
        fs::create_symlink(t.dir / "elsewhere" / "deep", d / "other" / "to-deep");  // "to-deep/.." leaves d
    }

    vt::TestApp t;
    // Must stay below t: members are initialised in the order they are declared, and this one asks
    // t for its folder.
    fs::path d = t.app.data_dir();
};

TEST_F(PathGuard, RefusesEveryWayIntoTheProtectedEntries) {
    const std::string D = d.string();
    const std::string T = t.dir.path().string();
    // Paths are joined as strings, so that "//", "/./" and ".." reach the guard exactly as
    // written. One traced through: other/to-deep leads to elsewhere/deep, the first ".." gives
    // elsewhere, the second the test's root, and data/ai from there is the protected folder again.
    struct Case {
        std::string path;
        bool refused;
    } cases[] = {
        {D + "/ai", true},
        {D + "/ai/", true},
        {D + "/placement_offline", true},            // not made yet
        {D + "/placement_offline/new/file.txt", true},  // missing names added by name
        {D + "/ai/models/x", true},
        {D + "/AI/models/x", true},                  // case-folding file systems
        {D + "/x/../ai/y", true},                    // ".." over a name that does not exist
        {D + "/./placement_offline/z", true},
        {D + "//ai///models", true},
        {D + "/other/../ai", true},
        {D + "/.offline_labs.key", true},
        {D + "/.placement_offline.key", true},       // not there yet
        {D + "/kept-programs", true},
        {D + "/kept-programs/4242", true},            // a record of a running program
        {T + "/to-ai/models", true},                 // a link elsewhere into ai
        {T + "/to-ai", true},
        {T + "/to-models", true},                    // no inode of the list: only where it leads tells
        {T + "/to-models/x", true},
        {T + "/elsewhere/to-other/../ai/x", true},   // "L/.." is the link target's parent
        {D + "/other/to-deep/../../data/ai", true},
        {D + "/hk", true},                           // a hard link to a key file
        {T + "/elsewhere/hk2", true},                // one outside the data folder
        {D + "/plain-link", false},                  // a hard link to another file
        {D + "/aim", false},
        {D + "/ai-old/x", false},
        {D + "/ai.txt", false},
        {D + "/placement_offline2/x", false},
        {D + "/kept-programs-old/4242", false},
        {D + "/.offline_labs.key.bak", false},
        {D, false},
        {D + "/other", false},
        {D + "/other/to-deep/../ai", false},         // lexically d/other/ai... the kernel says elsewhere/ai
        {T + "/elsewhere/to-other/ai", false},
        {"/nonexistent-root-x/ai", false},
        {std::string(D + "/ai/x") + '\0' + "y", true},
        {std::string(D + "/ai") + '\0', false},       // a different name; the command then fails on the NUL
    };
    for (const Case& c : cases) EXPECT_EQ(refused(t.app, c.path), c.refused) << c.path;
}

// Walks the platform's own table, so an entry added there is tested without a change here. For a
// folder, names below it that do not exist are refused too.
TEST_F(PathGuard, RefusesEveryEntryOfTheTable) {
    for (const platform::ProtectedEntry& e : platform::kProtectedEntries) {
        EXPECT_TRUE(refused(t.app, (d / std::string(e.name)).string())) << e.name;
        if (e.kind == platform::ProtectedKind::folder) {
            EXPECT_TRUE(refused(t.app, (d / std::string(e.name) / "x" / "y").string())) << e.name;
        }
    }
}

TEST_F(PathGuard, RelativePathsAndTheEmptyPathUseTheCurrentFolder) {
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process, so the outcomes are kept in variables and
    // judged after the old folder is back.
    fs::current_path(d);
    const bool ai_refused = refused(t.app, "ai/x");
    const bool empty_allowed = !refused(t.app, "");
    const fs::path empty_form = normalize_path("");
    fs::current_path(d / "ai");
    // The empty path now stands for ai itself, so the same input that was allowed in d is refused
    // here.
    const bool empty_in_ai_refused = refused(t.app, "");
    const bool dotdot_allowed = !refused(t.app, "../other");
    fs::current_path(before);
    EXPECT_TRUE(ai_refused);
    EXPECT_TRUE(empty_allowed);
    EXPECT_EQ(empty_form, fs::canonical(d));
    EXPECT_TRUE(empty_in_ai_refused);
    EXPECT_TRUE(dotdot_allowed);
}

TEST_F(PathGuard, WithoutADataFolderEverythingIsAllowed) {
    // This handle carries an exception where the folders would be. With no data folder there is
    // nothing to protect, and the guard lets the path through instead of passing that error on.
    shell::AppHandle no_folders{shell::AppHandle::Parts{
        &t.runtime, t.sink, nullptr, std::make_exception_ptr(Error("no home folder")), {}}};
    EXPECT_FALSE(refused(no_folders, (d / "ai" / "x").string()));
}

TEST(PathNormalize, ResolvesTheExistingFrontAndAddsTheRestByName) {
    vt::TempDir dir;
    // The expected paths start from the canonical form, because the temporary folder may itself be
    // reached through a link.
    const fs::path real = fs::canonical(dir.path());
    fs::create_directories(real / "a" / "b");
    fs::create_symlink(real / "a" / "b", real / "link");
    EXPECT_EQ(normalize_path(real / "a" / "." / "b" / ".." / "b"), real / "a" / "b");
    EXPECT_EQ(normalize_path(real / "link" / ".."), real / "a");  // the kernel's "..": the target's parent
    // "link" resolves to a/b; "new" does not exist, so the ".." after it just takes that name off
    // again, and n2 is added to a/b.
    EXPECT_EQ(normalize_path(real / "link" / "new" / ".." / "n2"), real / "a" / "b" / "n2");
    // The first ".." removes "missing" and the second climbs from the real folder to its parent:
    // names that do not exist do not stop the climb.
    EXPECT_EQ(normalize_path(real / "missing" / ".." / ".." / "x"), real.parent_path() / "x");
    EXPECT_EQ(normalize_path("/"), fs::path("/"));
    // The parent of the root is the root, so surplus ".." are dropped.
    EXPECT_EQ(normalize_path("/../.."), fs::path("/"));
}

TEST(PathNormalize, LowerCasesEveryScript) {
    // Each letter is mapped without regard to its neighbours: the last Σ becomes σ, not the ς that
    // Greek writes at the end of a word.
    EXPECT_EQ(filesystem::to_lower_utf8("AbC/ÄÖÜ/ΣΑΣ/ПРИВЕТ"), "abc/äöü/σασ/привет");
    // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD, and does not make
    // the call fail.
    EXPECT_EQ(filesystem::to_lower_utf8("a\xff"), "a\xEF\xBF\xBD");
}

}  // namespace
