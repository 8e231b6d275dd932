// The window's start under umask 002, as a user with a group of their own
// has it: on a fresh home, where the app makes every folder itself, and on a
// data folder an earlier build left 0775, whose data the page reads. Both
// start, answer the page and end with the data folder this user's alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/umask_scope.hpp"
#include "window_app_process.hpp"
#include "xvfb_display.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A cold web view start on a busy machine takes a while.
constexpr auto kUmaskStartLimit = 120s;
// The app's whole exit limit, and a margin for a busy machine.
constexpr auto kUmaskExitWithin = 8s + 7s;

std::string file_text_or_empty(const fs::path& file) { return fs::exists(file) ? read_file(file) : std::string(); }

TEST(WindowDoor, StartsUnderAGroupUmaskAndMakesItsDataFolderPrivate) {
    const UmaskScope group_writable(002);
    struct Layout {
        const char* name;
        std::function<void(const fs::path& data)> make;
        // What the page has made of the data folder's files once it is well under way.
        fs::path file;
        std::string content;
    };
    const std::vector<Layout> layouts = {
        // Nothing of the app's is there: the app makes every folder.
        {"a fresh home", [](const fs::path&) {}, "selftest-starts.txt", "start\n"},
        // The page counts its loads in a file of the data folder.
        {"an earlier build's folder, 0775",
         [](const fs::path& data) {
             fs::create_directories(data.parent_path());
             for (const fs::path& dir : {data, data / "logs", data / "webkit"}) ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
             ASSERT_EQ(mode_of(data), 0775u);
             write_file(data / "selftest-loads", "4");
         },
         "selftest-loads", "5"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TempDir tmp;
        XvfbDisplay x;
        const fs::path data = tmp / "xdg-data" / "app.velquor.desk";
        layout.make(data);
        WindowAppProcess app(tmp.path(), x.name());
        ASSERT_EQ(app.data_dir(), data);
        // Written through the command channel: the page's commands were answered.
        ASSERT_TRUE(eventually([&] { return file_text_or_empty(data / layout.file) == layout.content || !app.running(); },
                               kUmaskStartLimit))
            << app.stderr_text();
        ASSERT_EQ(file_text_or_empty(data / layout.file), layout.content) << app.stderr_text();
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "logs"), 0700u);
        EXPECT_TRUE(fs::is_directory(data / "webkit"));

        ::kill(app.pid(), SIGTERM);
        const auto ended = app.wait_exit(kUmaskExitWithin);
        ASSERT_TRUE(ended) << app.stderr_text();
        EXPECT_EQ(ended->code(), 0) << app.stderr_text();
    }
}

// Refused before the web context, which writes in the data folder as it is
// made, has made anything: a link to nothing would be made real through
// the link, another user's folder written in.
TEST(WindowDoor, RefusesALinkToNothingAndAnotherUsersFolderBeforeWritingInThem) {
    const UmaskScope group_writable(002);
    struct Refused {
        const char* name;
        // Makes the data folder's place; gives the text after "the data folder <dir> ".
        std::function<std::string(const fs::path& data, const fs::path& elsewhere)> make;
    };
    std::vector<Refused> cases = {
        {"a link to nothing",
         [](const fs::path& data, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, data);
             return "is a link to " + elsewhere.string() +
                    ", which does not exist: make that folder or remove the link";
         }},
    };
    // Another user's folder needs a second user; only root can make one.
    if (::geteuid() == 0)
        cases.push_back({"another user's group-writable folder", [](const fs::path& data, const fs::path& elsewhere) {
                             fs::create_directory_symlink(elsewhere, data);
                             fs::create_directory(elsewhere);
                             EXPECT_EQ(::chmod(elsewhere.c_str(), 0775), 0);
                             EXPECT_EQ(::chown(elsewhere.c_str(), 4242, 4242), 0);
                             return std::string("belongs to another user: use a folder of your own");
                         }});
    for (const Refused& refused : cases) {
        SCOPED_TRACE(refused.name);
        TempDir tmp;
        XvfbDisplay x;
        const fs::path data = tmp / "xdg-data" / "app.velquor.desk";
        const fs::path elsewhere = tmp / "elsewhere";
        fs::create_directories(data.parent_path());
        const std::string text = refused.make(data, elsewhere);
        WindowAppProcess app(tmp.path(), x.name());
        const auto ended = app.wait_exit(kUmaskStartLimit);
        ASSERT_TRUE(ended) << app.stderr_text();
        EXPECT_EQ(ended->code(), 1);
        EXPECT_NE(app.stderr_text().find("velquor: set-up failed: the data folder " + data.string() + " " + text + "\n"),
                  std::string::npos)
            << app.stderr_text();
        EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere)) << "written in before it was refused";
    }
}

}  // namespace
}  // namespace velquor::testing
