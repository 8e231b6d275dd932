// The school logo cache against the fake school server, show_in_folder's
// checks, and the offline PDF command with a stand-in for the door's windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "commands/command_table.hpp"
#include "commands/families.hpp"
#include "fixtures/school_server.hpp"
#include "fixtures/test_app.hpp"
#include "modules/filesystem/path_guard.hpp"
#include "modules/offline_pdf/offline_pdf.hpp"
#include "modules/online_tests/online_settings.hpp"
#include "modules/online_tests/school_logo.hpp"
#include "modules/platform_utils/downloads.hpp"
#include "platform/protected_entries.hpp"
#include "shell/helper_windows.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/log/capture.hpp"
#include "util/quoted_path.hpp"

namespace {

using namespace velquor;
using velquor::testing::answer_error_text;
using velquor::testing::call_command;
using velquor::testing::read_file;
using velquor::testing::Route;
using velquor::testing::SchoolServer;
using velquor::testing::write_file;
namespace fs = std::filesystem;

// Each test gets its own app, log capture, fake school server and dispatcher. The members are
// built in the order they are declared, so d has to stay below t, whose app the constructor hands
// to it.
class UtilityCommands : public ::testing::Test {
protected:
    // Registers the whole command set, so tests reach the code by command name as a page would.
    // The settings object goes in with its defaults; SchoolLogoBodiesHaveACap later overwrites its
    // values in place.
    UtilityCommands() : d(t.app, commands::command_table()) {
        commands::register_all_commands(d);
        t.app.manage(std::make_shared<online_tests::OnlineTestsSettings>());
    }

    // The answer is dereferenced without a look at whether the dispatcher knew the command, so
    // this helper depends on "cache_school_logo" being registered by the constructor.
    ipc::Answer logo(const std::string& url, const std::string& user = "u1") {
        return *call_command(d, "cache_school_logo", json::Value(json::Object{{"logoUrl", url}, {"userId", user}}));
    }
    fs::path logo_dir(const std::string& user = "u1") const { return t.dir / "data" / "cache" / "school-logos" / user; }
    // Command answers are JSON text, so an expected path has to pass through the JSON writer as
    // well. That adds the surrounding quotes and the same escapes the answer would have.
    static std::string quoted(const fs::path& p) { return json::write(json::Value(p.string())); }

    log::LogCapture logs;
    velquor::testing::TestApp t;
    SchoolServer school;
    shell::Dispatcher d;
};

// The name is fixed and just the extension varies, with png as the fallback. "brand.dark.webp"
// gives webp because the last dot counts, while ".svg" has nothing before its dot and falls back
// to png. Query, fragment, a trailing slash and a "." segment are ignored, ".." removes the
// segment before it, letter case is kept, and a final dot leaves an empty extension.
TEST(LogoFileName, TakesTheExtensionOfTheLastSegment) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://s.example/a/logo.jpg?x=1#f", "school_logo.jpg"}, {"https://s.example/a/logo", "school_logo.png"},
        {"https://s.example", "school_logo.png"},                  {"https://s.example/.svg", "school_logo.png"},
        {"https://s.example/brand.dark.webp", "school_logo.webp"}, {"https://s.example/Logo.JPG", "school_logo.JPG"},
        {"https://s.example/school.gif/", "school_logo.gif"},      {"https://s.example/a.gif/./", "school_logo.gif"},
        {"https://s.example/x/..", "school_logo.png"},             {"https://s.example/dot.", "school_logo."},
        {"not a url", "school_logo.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(online_tests::logo_file_name(c.url), c.name) << c.url;
}

// The steps share one user's folder and build on each other: the first call fills the cache, later
// calls read it, and the deletes come last because they remove the folder.
TEST_F(UtilityCommands, SchoolLogoIsDownloadedOnceThenAnsweredFromDisk) {
    school.serve("/logo.png", Route::ok("PNGDATA"));
    school.serve("/new.svg", Route::ok(""));
    school.serve("/gone.gif", Route::status(404));
    const fs::path png = logo_dir() / "school_logo.png";
    EXPECT_EQ(logo(school.url("/logo.png?sig=secret")).body, quoted(png));
    EXPECT_EQ(read_file(png), "PNGDATA");
    // The saved name keeps only the extension, so another .png address for u1 maps to the same
    // school_logo.png and is answered with the file saved above. Had the address been contacted,
    // the call would have failed.
    EXPECT_EQ(logo(velquor::testing::refused_url("/other.png")).body, quoted(png));  // no request made
    EXPECT_EQ(logo(school.url("/new.svg")).body, quoted(logo_dir() / "school_logo.svg"));
    // An empty body counts as a successful download and leaves a file of zero bytes.
    EXPECT_EQ(fs::file_size(logo_dir() / "school_logo.svg"), 0u);
    // Checked before /gone.gif is asked for, so the list holds just the two downloads made so far.
    EXPECT_EQ(school.paths(), (std::vector<std::string>{"/logo.png", "/new.svg"}));
    EXPECT_EQ(answer_error_text(logo(school.url("/gone.gif"))), "Server returned status: 404 Not Found");
    // A failed download must leave no file behind, since a file with that name would be taken as a
    // cache hit on the next call.
    EXPECT_FALSE(fs::exists(logo_dir() / "school_logo.gif"));
    const std::string refused = answer_error_text(logo(velquor::testing::refused_url("/x.jpg")));
    EXPECT_TRUE(refused.starts_with("Failed to download logo: ")) << refused;
    // The first address carried "sig=secret" in its query. Every captured record is searched, so a
    // log line that prints a full logo address fails here.
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("secret"), std::string::npos) << r.message;

    // The user id becomes a folder name under school-logos, so "..", for example, would make the
    // delete command act on the cache folder above it. Both commands refuse empty ids, dot names
    // and ids with a slash, backslash or colon.
    for (const char* user : {"", "..", ".", "a/b", "a\\b", "a:b"}) {
        EXPECT_TRUE(answer_error_text(logo(school.url("/logo.png"), user)).starts_with("Invalid user id")) << user;
        EXPECT_TRUE(answer_error_text(*call_command(d, "delete_school_logo", json::Value(json::Object{{"userId", user}})))
                        .starts_with("Invalid user id"));
    }
    EXPECT_EQ(call_command(d, "delete_school_logo", json::Value(json::Object{{"userId", "u1"}}))->body, "null");
    EXPECT_FALSE(fs::exists(logo_dir()));
    // Deleting again, with the folder already gone, still answers null; the absence is reported
    // only in the log.
    EXPECT_EQ(call_command(d, "delete_school_logo", json::Value(json::Object{{"userId", "u1"}}))->body, "null");
    EXPECT_TRUE(logs.contains("   No logo directory found for user u1"));
}

// The address is given with a raw space, but the request line must carry it as %20. The extension
// for the saved file is still found.
TEST_F(UtilityCommands, ALogoAddressWithASpaceIsAskedForEncoded) {
    school.serve("/logo/a b.tif", Route::ok("TIFF"));
    EXPECT_EQ(logo(school.url("/logo/a b.tif")).body, quoted(logo_dir() / "school_logo.tif"));
    EXPECT_EQ(read_file(logo_dir() / "school_logo.tif"), "TIFF");
    // An assertion that stops the test, because the next line indexes the first request.
    ASSERT_EQ(school.requests().size(), 1u);
    EXPECT_EQ(school.requests()[0].target, "/logo/a%20b.tif");
}

TEST_F(UtilityCommands, SchoolLogoBodiesHaveACap) {
    // The new object only carries the default values with one changed. They are assigned into the
    // object the app already holds, so nothing has to be registered again.
    auto s = std::make_shared<online_tests::OnlineTestsSettings>();
    s->image_max_bytes = 4;
    *t.app.state<online_tests::OnlineTestsSettings>() = *s;
    // Five bytes against a cap of four, the smallest body that is too large.
    school.serve("/big.png", Route::ok("12345"));
    EXPECT_EQ(answer_error_text(logo(school.url("/big.png"))),
              "Failed to read bytes: the answer is larger than 4 bytes");
    EXPECT_FALSE(fs::exists(logo_dir() / "school_logo.png"));
}

// The opener is passed in as a function, so the test can record which paths would be opened
// without starting a file manager.
TEST(ShowInFolder, OpensOnlyFilesInsideDownloadsWithTheirCanonicalPath) {
    velquor::testing::TempDir dir;
    const fs::path downloads = dir / "Downloads";
    fs::create_directories(downloads / "sub");
    // "Downloads2" begins with the same letters as "Downloads", so a check that compared the paths
    // as plain text would wrongly let b.pdf through.
    fs::create_directories(dir / "Downloads2");
    write_file(downloads / "sub" / "a.pdf", "x");
    write_file(dir / "Downloads2" / "b.pdf", "x");
    // The link sits inside Downloads but leads outside it. It is refused below because the
    // resolved target is what counts.
    fs::create_symlink(dir / "Downloads2" / "b.pdf", downloads / "link.pdf");
    std::vector<fs::path> opened;
    auto open = [&](const fs::path& p) { opened.push_back(p); };
    // A path may contain ".." as long as it ends up inside Downloads, and the opener then receives
    // the canonical form. The folder itself is accepted too.
    platform_utils::show_in_folder((downloads / "sub" / ".." / "sub" / "a.pdf").string(), downloads, open);
    platform_utils::show_in_folder(downloads.string(), downloads, open);
    EXPECT_EQ(opened, (std::vector<fs::path>{fs::canonical(downloads / "sub" / "a.pdf"), fs::canonical(downloads)}));
    // In turn: a file in the sibling folder, a link leading out, a missing file, and the parent of
    // Downloads. All four get the same text, so the answer doesn't tell which reason applied.
    for (const fs::path& p : {dir / "Downloads2" / "b.pdf", downloads / "link.pdf", downloads / "gone.pdf", dir.path()}) {
        try {
            platform_utils::show_in_folder(p.string(), downloads, open);
            ADD_FAILURE() << p;
        } catch (const Error& e) {
            EXPECT_EQ(e.context(), "That file isn't in the Downloads folder any more.");
        }
    }
    try {
        platform_utils::show_in_folder((downloads / "sub" / "a.pdf").string(), std::nullopt, open);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), "There's no Downloads folder on this computer.");
    }
    try {
        // An Error thrown by the opener isn't passed on bare: its text is put behind a sentence
        // that says what failed.
        platform_utils::show_in_folder(downloads.string(), downloads, [](const fs::path&) { throw Error("No such file or directory (os error 2)"); });
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), "The Downloads folder couldn't be opened: No such file or directory (os error 2)");
    }
    // Still the two from the accepted calls, so no refused path reached the recording opener.
    EXPECT_EQ(opened.size(), 2u);
}

// The Downloads folder is read from a file the page can write, so a save is
// judged as the file commands judge a path: pointed at any of the app's own
// entries (missing or there, below one, through a link, in other case) every
// save is refused and nothing is made.
std::set<fs::path> everything_under(const fs::path& dir) {
    // A set, so two snapshots compare equal whatever order the directory walk yields. It holds
    // paths alone: the comparison shows entries made or removed, not changed contents.
    std::set<fs::path> out;
    // The iterator doesn't follow directory links by default, so data-link is listed as an entry
    // but the data folder isn't walked a second time through it.
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path());
    return out;
}

TEST(SaveToDownloads, RefusesEveryProtectedEntryAndMakesNothing) {
    velquor::testing::TempDir dir;
    const platform::AppFolders base = platform::AppFolders::rooted_at(dir.path());
    fs::create_directories(base.data_dir);
    std::vector<fs::path> targets;
    // Each entry is a target itself. A folder entry also adds a path two levels below it that
    // doesn't exist, which covers a Downloads folder placed deep inside a protected one.
    for (const platform::ProtectedEntry& e : platform::kProtectedEntries) {
        const fs::path p = base.data_dir / std::string(e.name);
        targets.push_back(p);
        if (e.kind == platform::ProtectedKind::folder) targets.push_back(p / "models" / "new");
    }
    // The same folder name in other letter case, followed by a path that climbs out of one
    // protected folder with ".." and into another.
    targets.push_back(base.data_dir / "AI" / "models");
    targets.push_back(base.data_dir / "placement_offline" / ".." / "kept-programs");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(base.data_dir, dir / "elsewhere" / "data-link");
    targets.push_back(dir / "elsewhere" / "data-link" / "placement_offline" / "vault" / "u1");

    const std::string args = R"({"fileName":"report.pdf","base64Data":"JVBERi0xLjQ="})";
    // The round without entries has to run first, because the second round creates them and
    // nothing removes them afterwards. Until then most targets name paths that don't exist yet,
    // and they must be refused all the same.
    for (const bool present : {false, true}) {
        if (present) {
            for (const platform::ProtectedEntry& e : platform::kProtectedEntries) {
                if (e.kind == platform::ProtectedKind::folder) fs::create_directories(base.data_dir / std::string(e.name));
                else write_file(base.data_dir / std::string(e.name), "key");
            }
        }
        // Taken after this round's entries are made, so that only what the save commands create
        // could show up as a difference.
        const std::set<fs::path> before = everything_under(dir.path());
        for (const fs::path& target : targets) {
            SCOPED_TRACE(target.string() + (present ? " (entries present)" : " (no entries yet)"));
            platform::AppFolders folders = base;
            folders.downloads_dir = target;
            // The app handle keeps a pointer to rt. Declaring rt first means it is destroyed after
            // app and d.
            runtime::Runtime rt;
            shell::AppHandle app{shell::AppHandle::Parts{
                &rt, std::make_shared<velquor::testing::RecordingSink>(),
                std::make_shared<platform::AppFolders>(folders), {}}};
            shell::Dispatcher d(app, commands::command_table());
            commands::register_all_commands(d);
            EXPECT_EQ(answer_error_text(*velquor::testing::call_command_json(d, "save_to_downloads", args)),
                      "The Downloads folder can't be used: " + std::string(filesystem::kRefusal));
            rt.shutdown();
        }
        EXPECT_EQ(everything_under(dir.path()), before);
    }
}

// The check accepts the folder and refuses whatever comes next, which reveals the order: folder
// first, then the file name, before anything is written under that name.
TEST(SaveToDownloads, EachNameIsCheckedBeforeItIsCreated) {
    velquor::testing::TempDir dir;
    const fs::path downloads = dir / "Downloads";
    std::vector<fs::path> asked;
    const platform_utils::PathCheck check = [&](const fs::path& p) {
        asked.push_back(p);
        if (p != downloads) throw Error("refused");
    };
    try {
        platform_utils::save_base64_to_downloads("a.pdf", "eA==", downloads, check);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), "The file couldn't be saved: refused");
    }
    EXPECT_EQ(asked, (std::vector<fs::path>{downloads, downloads / "a.pdf"}));
    // is_empty throws for a path that doesn't exist, so this also shows that the folder was
    // created once its own check had passed.
    EXPECT_TRUE(fs::is_empty(downloads));
}

// Records what the PDF command asks for instead of opening windows. The lists grow under the mutex
// in open and close; the test reads them without it, after the command has answered.
class FakeWindows : public shell::HelperWindows {
public:
    void open(const std::string& label, const std::string& url, bool visible) override {
        std::lock_guard lock(mutex);
        // Labels must be unique among the windows open now. A label can be used again once close
        // has removed it.
        for (const auto& w : open_now)
            if (w == label) throw Error("a window labelled " + label + " already exists");
        open_now.push_back(label);
        urls.push_back(url);
        // Stays true once any window was opened visible, so a later hidden one can't hide the
        // fact.
        shown = shown || visible;
    }
    void close(const std::string& label) override {
        std::lock_guard lock(mutex);
        std::erase(open_now, label);
        closed.push_back(label);
    }
    std::mutex mutex;
    std::vector<std::string> open_now, urls, closed;
    bool shown = false;
};

TEST_F(UtilityCommands, OfflinePdfStagesThePageInAHiddenWindowThenSendsToTheWebVersion) {
    auto windows = std::make_shared<FakeWindows>();
    // Registered under the interface type, not FakeWindows, so that a lookup for HelperWindows
    // finds it.
    t.app.manage<shell::HelperWindows>(windows);
    const fs::path out = t.dir / "out.pdf";
    const ipc::Answer a = *call_command(
        d, "generate_pdf_offline", json::Value(json::Object{{"html", "<p>é</p>"}, {"filePath", out.string()}}));
    // The command ends in this error even though staging worked, so the checks below look at the
    // traces left by the attempt: one page address, one closed window, no leftover files.
    EXPECT_EQ(answer_error_text(a), offline_pdf::kNotImplemented);
    ASSERT_EQ(windows->urls.size(), 1u);
    EXPECT_TRUE(windows->urls[0].starts_with("file://" + (t.dir / "tmp").string() + "/pdf_")) << windows->urls[0];
    EXPECT_TRUE(windows->urls[0].ends_with(".html"));
    EXPECT_EQ(windows->closed.size(), 1u);
    EXPECT_TRUE(windows->closed[0].starts_with("pdf-generator-"));
    EXPECT_FALSE(windows->shown);
    // The staged page lives only as long as the attempt, and the output path the caller named is
    // never created.
    EXPECT_TRUE(fs::is_empty(t.dir / "tmp"));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(quoted_path("/tmp/a\\b\"c"), "\"/tmp/a\\\\b\\\"c\"");
}

// No HelperWindows is registered here, so the window step fails. The page staged before it must
// still be removed.
TEST_F(UtilityCommands, OfflinePdfWithoutWindowsOrTempFolderFailsAtOnce) {
    const ipc::Answer a = *call_command(d, "generate_pdf_offline", json::Value(json::Object{{"html", ""}}));
    EXPECT_EQ(answer_error_text(a), "Failed to create window: this run has no desktop window");
    EXPECT_TRUE(fs::is_empty(t.dir / "tmp"));
    // Putting a plain file where the folder should be makes the write fail. The error then speaks
    // of the HTML file although windows are missing too, which shows that writing comes before
    // opening the window.
    fs::remove_all(t.dir / "tmp");
    write_file(t.dir / "tmp", "a file where the folder should be");
    const std::string text =
        answer_error_text(*call_command(d, "generate_pdf_offline", json::Value(json::Object{{"html", "x"}})));
    EXPECT_TRUE(text.starts_with("Failed to write HTML file: ")) << text;
}

}  // namespace
