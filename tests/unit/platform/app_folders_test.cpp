/*
 * Checks where the application's folders land for a given set of environment variables, which
 * fixed_environment supplies from a map in place of the real ones. AppFolders::resolve turns them
 * into the data, log, temp and downloads folders; with_data_dir then moves the first two, and
 * rooted_at puts all four under one root. The downloads folder also depends on user-dirs.dirs:
 * downloads_dir finds the file, parse_user_dir defines which entries count, and resolve gives the
 * same answer as downloads_dir.
 */
#include "platform/app_folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "platform/user_dirs.hpp"
#include "util/error.hpp"

namespace fs = std::filesystem;
using velquor::platform::AppFolders;
using velquor::platform::fixed_environment;
using velquor::testing::TempDir;
using velquor::testing::write_file;

namespace {
// The effective user id is part of the folder name, for example velquor-1000 for user 1000, so
// that users sharing /tmp do not meet in one folder.
const std::string kUidSuffix = "velquor-" + std::to_string(::geteuid());
}

TEST(AppFolders, DataFolderFromEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* data_dir;
    } cases[] = {
        {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}}, "/x/data/app.velquor.desk"},
        {{{"HOME", "/h"}}, "/h/.local/share/app.velquor.desk"},
        // XDG rule: a relative or empty value is ignored.
        {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/h"}}, "/h/.local/share/app.velquor.desk"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/app.velquor.desk"},
        {{{"XDG_DATA_HOME", "/x/data"}}, "/x/data/app.velquor.desk"},
    };
    for (const auto& c : cases) {
        const auto folders = AppFolders::resolve(fixed_environment(c.env));
        EXPECT_EQ(folders.data_dir, fs::path(c.data_dir));
        // Logs sit below the data folder whichever variable decided it, so /x/data gives
        // /x/data/app.velquor.desk/logs.
        EXPECT_EQ(folders.log_dir, fs::path(c.data_dir) / "logs");
    }
    // Without an absolute XDG_DATA_HOME or HOME there is no place for the data, and resolve throws
    // instead of settling on a path that depends on the current folder.
    EXPECT_THROW(AppFolders::resolve(fixed_environment({})), velquor::Error);
    EXPECT_THROW(AppFolders::resolve(fixed_environment({{"HOME", "relative"}})), velquor::Error);
}

TEST(AppFolders, TempFolderIsPerUser) {
    EXPECT_EQ(AppFolders::resolve(fixed_environment({{"HOME", "/h"}, {"TMPDIR", "/scratch"}})).temp_dir,
              fs::path("/scratch") / kUidSuffix);
    // A relative TMPDIR counts as unset: this case and the one without the variable both end in
    // /tmp.
    EXPECT_EQ(AppFolders::resolve(fixed_environment({{"HOME", "/h"}, {"TMPDIR", "rel"}})).temp_dir,
              fs::path("/tmp") / kUidSuffix);
    EXPECT_EQ(AppFolders::resolve(fixed_environment({{"HOME", "/h"}})).temp_dir, fs::path("/tmp") / kUidSuffix);
}

TEST(AppFolders, ExplicitDataFolder) {
    const auto resolved = AppFolders::resolve(fixed_environment({{"HOME", "/h"}, {"TMPDIR", "/t"}}));
    const auto moved = resolved.with_data_dir("/run/d");
    EXPECT_EQ(moved.data_dir, fs::path("/run/d"));
    EXPECT_EQ(moved.log_dir, fs::path("/run/d/logs"));
    // These two stay as the environment gave them, since moving the data folder carries only the
    // logs along.
    EXPECT_EQ(moved.downloads_dir, resolved.downloads_dir);
    EXPECT_EQ(moved.temp_dir, resolved.temp_dir);

    const auto rooted = AppFolders::rooted_at("/r");
    EXPECT_EQ(rooted.data_dir, fs::path("/r/data"));
    EXPECT_EQ(rooted.log_dir, fs::path("/r/data/logs"));
    EXPECT_EQ(rooted.downloads_dir, fs::path("/r/Downloads"));
    // Under an explicit root the temp folder has no user id in its name, unlike the one resolve
    // gives.
    EXPECT_EQ(rooted.temp_dir, fs::path("/r/tmp"));
}

TEST(UserDirs, ParseDownloadEntry) {
    const fs::path home = "/home/ann";
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/T\\u00e9l\"", home / "Tu00e9l"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", home / "My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", fs::path("/srv/incoming")},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
        // The last valid line wins; invalid forms are skipped.
        {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", fs::path("/b")},
        {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=relative\n", fs::path("/a")},
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/unclosed\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR_OTHER=\"/x\"\n", std::nullopt},
        {"#XDG_DOWNLOAD_DIR=\"/x\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velquor::platform::parse_user_dir(c.text, "XDG_DOWNLOAD_DIR", home), c.expected) << c.text;
    }
    // With no home folder $HOME cannot be expanded, so the entry is dropped and does not turn into
    // /x.
    EXPECT_EQ(velquor::platform::parse_user_dir("XDG_DOWNLOAD_DIR=\"$HOME/x\"", "XDG_DOWNLOAD_DIR", std::nullopt),
              std::nullopt);
}

TEST(UserDirs, DownloadsFolderFromConfigFiles) {
    // The config files are written step by step and each expectation sees what exists so far, so
    // the order of the blocks matters.
    TempDir dir;
    const auto home = dir / "home";
    const auto xdg_config = dir / "xdg-config";
    fs::create_directories(home / ".config");
    fs::create_directories(xdg_config);
    const std::string h = home.string();
    const std::string x = xdg_config.string();
    using velquor::platform::downloads_dir;

    // No user-dirs.dirs anywhere: $HOME/Downloads.
    EXPECT_EQ(downloads_dir(fixed_environment({{"HOME", h}})), home / "Downloads");

    // ~/.config is used when XDG_CONFIG_HOME is unset.
    write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(downloads_dir(fixed_environment({{"HOME", h}})), home / "Fetched");

    // XDG_CONFIG_HOME wins over ~/.config; a file without the entry falls back.
    write_file(xdg_config / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    // The file in ~/.config still says Fetched at this point. Getting Downloads shows that the
    // search does not go on to it once XDG_CONFIG_HOME is set.
    EXPECT_EQ(downloads_dir(fixed_environment({{"HOME", h}, {"XDG_CONFIG_HOME", x}})), home / "Downloads");
    write_file(xdg_config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (dir / "abs").string() + "\"\n");
    EXPECT_EQ(downloads_dir(fixed_environment({{"HOME", h}, {"XDG_CONFIG_HOME", x}})), dir / "abs");

    // Without a home folder only an absolute entry can name one.
    EXPECT_EQ(downloads_dir(fixed_environment({{"XDG_CONFIG_HOME", x}})), dir / "abs");
    // An empty environment gives an empty result here, whereas AppFolders::resolve throws for it
    // because it also needs a data folder.
    EXPECT_EQ(downloads_dir(fixed_environment({})), std::nullopt);

    const auto folders = AppFolders::resolve(fixed_environment({{"HOME", h}, {"XDG_CONFIG_HOME", x}}));
    EXPECT_EQ(folders.downloads_dir, dir / "abs");
}
