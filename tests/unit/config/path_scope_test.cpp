/*
 * Tests PathScope, which decides from allow and deny patterns whether a path may be used, with
 * $APPDATA standing for the data folder it is given. Most tests share a fixture that makes a real
 * folder tree, because the answer depends on links and file identity on disk as well as on the
 * path's text. The scopes come from the built-in access rules, with or without the runtime
 * capabilities, from the configured asset scope, or from patterns written in the test.
 */
#include "config/path_scope.hpp"

#include <gtest/gtest.h>

#include "config/runtime_capabilities.hpp"
#include "config/access_rules.hpp"
#include "config/app_configuration.hpp"
#include "fixtures/temp_dir.hpp"
#include "util/error.hpp"

namespace velquor::config {
namespace {

namespace fs = std::filesystem;

// A data folder with the protected folders, key files, look-alike names and
// symlinks out of and into protected places.
class DataFolder : public ::testing::Test {
protected:
    // Folders come first, as the files and links need their parents. Places such as
    // "kept-programs" and "ai-old" are left out, so their cases judge paths that do not exist.
    void SetUp() override {
        fs::create_directories(data / "ai" / "models");
        fs::create_directories(data / "placement_offline" / "42");
        fs::create_directories(data / "aix");
        fs::create_directories(data / "sub");
        fs::create_directories(root / "outside");
        for (auto f : {"notes.txt", ".offline_labs.key", ".placement_offline.key", ".other", "aix/file",
                       "ai/models/m.gguf"}) {
            testing::write_file(data / f, "x");
        }
        testing::write_file(root / "outside" / "secret.txt", "x");
        fs::create_directory_symlink(root / "outside", data / "link_out");
        fs::create_directory_symlink(data / "ai", data / "link_ai");
        fs::create_symlink(data / ".offline_labs.key", data / "sub" / "key_link");
    }

    // The runtime capabilities bring the refusal of the "ai" folder. With false the scope has the
    // built-in rules alone, under which files in "ai" are allowed.
    PathScope file_scope(bool with_runtime_capabilities = true) const {
        auto rules = AccessRules::built_in();
        if (with_runtime_capabilities) {
            rules.add_capability(config::kAiEngineCapability);
            rules.add_capability(config::kPlacementOfflineCapability);
        }
        return PathScope(rules.global_scope("fs"), data);
    }

    // Members are built in this order, so the temporary folder exists before the two paths are
    // taken from it.
    testing::TempDir tmp;
    fs::path root = tmp.path();
    fs::path data = tmp / "data";
};

TEST_F(DataFolder, FileScopeKeepsTheProtectedPlacesAway) {
    auto scope = file_scope();
    struct Case {
        std::string path;  // under the data folder unless absolute
        bool allowed;
    };
    // A path is judged by where it leads. "x/../ai/secret" ends in "ai" although x does not exist,
    // and "link_ai/models/m.gguf" gets there through a link, so both are refused, while
    // "ai/../notes.txt" leaves "ai" again and is allowed. Names that only begin like a protected
    // one, such as "aix", are allowed too.
    const Case cases[] = {
        {"", true},
        {"notes.txt", true},
        {"new.txt", true},
        {"sub/deeper/new.txt", true},
        {".other", true},
        {"aix", true},
        {"aix/file", true},
        {"ai-old/file", true},
        {"ai/../notes.txt", true},
        {"ai", false},
        {"ai/", false},
        {"ai/models/m.gguf", false},
        {"ai/new-folder", false},
        {"./ai", false},
        {"sub//..//ai", false},
        {"x/../ai/secret", false},
        {"placement_offline", false},
        {"placement_offline/42/attempt.bin", false},
        {"kept-programs", false},
        {"kept-programs/4242", false},
        {"kept-programs-old/4242", true},
        {".offline_labs.key", false},
        {".placement_offline.key", false},
        {"sub/../.offline_labs.key", false},
        {"sub/key_link", false},
        {"link_ai/models/m.gguf", false},
        {"link_out/secret.txt", false},
        {"../outside/secret.txt", false},
        {"/etc/passwd", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        // An absolute entry is used as it is and an empty one means the data folder itself. The
        // rest are appended as text, so dots and doubled slashes reach the scope unchanged.
        fs::path p = c.path.starts_with("/") ? fs::path(c.path) : (c.path.empty() ? data : fs::path(data.string() + "/" + c.path));
        EXPECT_EQ(scope.allows(p), c.allowed) << p;
    }
    EXPECT_FALSE(scope.allows(root / "outside" / "secret.txt"));
    EXPECT_FALSE(scope.allows("notes.txt")) << "relative paths are refused";
    // The length is passed because the literal has a NUL inside: 10 characters, the NUL and "/ai"
    // make 14. Without it the string would end at "/notes.txt", which is allowed.
    EXPECT_FALSE(scope.allows(fs::path(data.string() + std::string("/notes.txt\0/ai", 14)))) << "NUL in the path";
}

TEST_F(DataFolder, BuiltInRulesAloneStillKeepTheKeyFiles) {
    auto scope = file_scope(false);
    EXPECT_TRUE(scope.allows(data / "ai" / "models" / "m.gguf"));
    EXPECT_FALSE(scope.allows(data / ".placement_offline.key"));
    EXPECT_FALSE(scope.allows(data / ".offline_labs.key"));
    EXPECT_FALSE(scope.allows(data / "kept-programs" / "4242"));
}

// A file named by a plain deny entry is refused under every name it has: a
// hard link inside or outside the data folder, and an open file's identity.
TEST_F(DataFolder, ADeniedFileIsRefusedUnderAnyName) {
    // A hard link has no target to follow, so resolving the path cannot tell "sub/hk" from an
    // ordinary file; the scope has to know the file itself. "notes-link" shows that a second name
    // alone is no reason to refuse.
    fs::create_hard_link(data / ".placement_offline.key", data / "sub" / "hk");
    fs::create_hard_link(data / ".offline_labs.key", data / "hk2");
    fs::create_hard_link(data / "notes.txt", data / "notes-link");
    for (const auto& scope : {file_scope(), file_scope(false),
                              PathScope(config::built_in_configuration().security.asset_scope, data)}) {
        EXPECT_FALSE(scope.allows(data / "sub" / "hk"));
        EXPECT_FALSE(scope.allows(data / "hk2"));
        EXPECT_TRUE(scope.allows(data / "notes-link"));
        struct stat st {};
        ASSERT_EQ(::stat((data / "sub" / "hk").c_str(), &st), 0);
        // The same decision from a stat result alone, with no path given.
        EXPECT_TRUE(scope.refuses_file(st));
        ASSERT_EQ(::stat((data / "notes.txt").c_str(), &st), 0);
        EXPECT_FALSE(scope.refuses_file(st));
    }
    // A key file made again after the scope was built is known by its new identity.
    auto scope = file_scope();
    // The old key file lives on under "sub/hk", so the new one is bound to be a different file.
    // Refusing "hk3" means the scope cannot rely on identities noted when it was built.
    fs::remove(data / ".placement_offline.key");
    testing::write_file(data / ".placement_offline.key", "y");
    fs::create_hard_link(data / ".placement_offline.key", data / "hk3");
    EXPECT_FALSE(scope.allows(data / "hk3"));
    EXPECT_TRUE(scope.allows(data / "sub" / "hk"));  // the old key's content, no key any more
}

TEST_F(DataFolder, CheckNamesTheRefusedPathAndReturnsTheResolvedOne) {
    auto scope = file_scope();
    const std::string asked = data.string() + "/x/../ai/secret";
    try {
        scope.check(asked);
        FAIL() << "refused path went through";
    } catch (const Error& e) {
        // The message gives the path as it was asked for, not the resolved one.
        EXPECT_EQ(e.full_text(), "forbidden path: " + asked);
    }
    // An allowed path comes back resolved, so a caller can go on with the very path that was
    // judged.
    EXPECT_EQ(scope.check(data.string() + "/sub/../notes.txt"), fs::canonical(data / "notes.txt"));
}

TEST_F(DataFolder, DataFolderReachedThroughASymlinkMatchesToo) {
    fs::create_directory_symlink(data, root / "data_link");
    auto rules = AccessRules::built_in();
    rules.add_capability(config::kAiEngineCapability);
    // The scope gets the data folder by its link name. Files must match under the real name and
    // the link name alike, and the refusals must hold through the link.
    PathScope scope(rules.global_scope("fs"), root / "data_link");
    EXPECT_TRUE(scope.allows(data / "notes.txt"));
    EXPECT_TRUE(scope.allows(root / "data_link" / "notes.txt"));
    EXPECT_FALSE(scope.allows(root / "data_link" / "ai" / "models"));
}

TEST_F(DataFolder, PatternCharactersInTheDataFolderNameAreLiteral) {
    fs::path odd = root / "da*ta";
    fs::create_directories(odd);
    PathScope scope(ScopeEntries{{"$APPDATA/**"}, {}}, odd);
    EXPECT_TRUE(scope.allows(odd / "f"));
    // If the star in the folder's name acted as a wildcard, "da*ta" would match "daXta" and this
    // path would be let through.
    EXPECT_FALSE(scope.allows(root / "daXta" / "f"));
}

TEST_F(DataFolder, AssetScopeServesTheDataFolderLessTheProtectedPlaces) {
    // No runtime capability is added here, so these refusals come from the configured asset scope
    // itself.
    PathScope scope(built_in_configuration().security.asset_scope, data);
    EXPECT_TRUE(scope.allows(data / "notes.txt"));
    EXPECT_TRUE(scope.allows(data / "aix" / "file"));
    for (auto rel : {"ai/models/m.gguf", "placement_offline/42", ".offline_labs.key", ".placement_offline.key"}) {
        EXPECT_FALSE(scope.allows(data / rel)) << rel;
    }
    EXPECT_FALSE(scope.allows(root / "outside" / "secret.txt"));
}

// The program's folder inside the data folder is refused by the file
// plug-in's and the asset scheme's scopes alike, whatever "$APPDATA/**"
// allows, through a link too; the rest of the data folder is as before.
TEST_F(DataFolder, TheProgramsFolderInTheDataFolderIsRefused) {
    fs::create_directories(data / "app");
    testing::write_file(data / "app" / "velquor", "program");
    fs::create_directory_symlink(data / "app", data / "sub" / "to-app");
    auto rules = AccessRules::built_in();
    // The third argument is the program's file, and the whole folder around it is refused,
    // including names that do not exist yet such as "app/new/file". "apps/velquor" only looks
    // alike and stays allowed.
    for (const auto& scope : {PathScope(rules.global_scope("fs"), data, data / "app" / "velquor"),
                              PathScope(built_in_configuration().security.asset_scope, data, data / "app" / "velquor")}) {
        for (auto rel : {"app", "app/velquor", "app/.velquor-update", "app/velquor.1.0.9-Release",
                         "app/.velquor-failed-start", "app/new/file", "sub/to-app/.velquor-update"})
            EXPECT_FALSE(scope.allows(data / rel)) << rel;
        for (auto rel : {"notes.txt", "apps/velquor", "sub/new.txt"}) EXPECT_TRUE(scope.allows(data / rel)) << rel;
    }
}

TEST(PathGlobs, WildcardsWithinAndAcrossSegments) {
    // "*" and "?" stay within one segment, while "**" spans any number of them, none included:
    // "/srv/deep/end" and "/srv/deep/a/b/end" both match the third pattern. A pattern has to cover
    // the whole path, so "/srv/deep/a/b/end/more" fails. None of the patterns uses $APPDATA, so
    // the data folder given here plays no part.
    PathScope scope(ScopeEntries{{"/srv/*.txt", "/srv/a?c", "/srv/deep/**/end"}, {}}, "/nowhere");
    struct Case {
        std::string_view path;
        bool allowed;
    };
    for (auto c : {Case{"/srv/x.txt", true}, Case{"/srv/sub/x.txt", false}, Case{"/srv/abc", true},
                   Case{"/srv/abbc", false}, Case{"/srv/deep/end", true}, Case{"/srv/deep/a/b/end", true},
                   Case{"/srv/deep/a/b/end/more", false}}) {
        EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
    }
}

}  // namespace
}  // namespace velquor::config
