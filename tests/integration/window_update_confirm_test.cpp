// The second phase of an update in the window: a new build's first start
// confirms it once its page has answered, and the old build's restart puts
// itself back when the new one cannot start.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "window_app_process.hpp"
#include "xvfb_display.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A cold web view start on a busy machine takes a while.
constexpr auto kNewBuildStartLimit = 120s;
// Longer than the app's whole exit limit (app/exit.hpp).
constexpr auto kPastTheExitLimit = 10s;

std::set<std::string> files_in_folder(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

TEST(WindowDoor, TheFirstAnsweredCommandConfirmsANewBuildAndTheOldBuildsFilesGo) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path());
    const fs::path folder = program.parent_path();
    // What an update from build 0.0.1-Old kept until this build's first start.
    const std::set<std::string> kept = {"velquor.0.0.1-Old", "velquor-window.so.0.0.1-Old", "velquor-keeper-0.0.1-Old"};
    for (const std::string& name : kept) write_file(folder / name, "old " + name);

    WindowAppProcess app(tmp.path(), x.name(), "", program);
    (void)app.wait_for_report(kNewBuildStartLimit);
    // The report is written through the command channel: answers reached the page.
    EXPECT_TRUE(eventually([&] { return files_in_folder(folder) == std::set<std::string>{"velquor"}; }, 30s))
        << app.stderr_text();
}

// This build's name, as its keeper carries it.
std::string this_build() {
    const std::string keeper = fs::path(VELQUOR_KEEPER).filename().string();
    return keeper.substr(std::string("velquor-keeper-").size());
}

// The restart after an update whose new program ends at once (as one whose
// window cannot start on this machine): the old build is put back and runs
// again, in the same process, its data folder as it was.
TEST(WindowDoor, ARestartIntoANewBuildThatEndsPutsTheOldBuildBackAndStartsIt) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    for (const char* marker : {"selftest-restart-once", "selftest-restart-after-update", "selftest-exit-3"})
        write_file(data / marker, "");
    const fs::path program = install_window_test_app(tmp.path());
    const fs::path folder = program.parent_path();

    WindowAppProcess app(tmp.path(), x.name(), "", program);
    ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-starts.txt"); }, kNewBuildStartLimit))
        << app.stderr_text();
    // Installed as the installer does: the running program kept under its
    // build's name, the new build's keeper beside it, the new program renamed
    // over the old one's name.
    fs::create_hard_link(program, folder / ("velquor." + this_build()));
    write_file(folder / "velquor-keeper-1.0.11-Release", "new keeper");
    const fs::path started = tmp.path() / "new-build-started";
    // It ends only past the app's exit limit, which holds the clean-up and
    // not the watch that follows it.
    write_file(folder / "velquor.new",
               "#!/bin/sh\necho started > '" + started.string() + "'\nsleep " +
                   std::to_string(kPastTheExitLimit.count()) + "\nexit 1\n");
    fs::permissions(folder / "velquor.new", fs::perms::owner_all);
    fs::rename(folder / "velquor.new", program);
    write_file(data / "selftest-updated", "");

    auto status = app.wait_exit(kNewBuildStartLimit);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 3) << app.stderr_text();
    EXPECT_TRUE(fs::exists(started)) << "the restart did not start the new program";
    EXPECT_EQ(read_file(data / "selftest-starts.txt"), "start\nstart\n");
    EXPECT_EQ(read_file(program), read_file(VELQUOR_WINDOW_TEST_APP));
    EXPECT_EQ(files_in_folder(folder), (std::set<std::string>{"velquor", ".velquor-failed-start"}));
    EXPECT_NE(app.stderr_text().find("the update to 1.0.11 could not start on this computer, so the previous version "
                                     "was kept"),
              std::string::npos)
        << app.stderr_text();
}

}  // namespace
}  // namespace velquor::testing
