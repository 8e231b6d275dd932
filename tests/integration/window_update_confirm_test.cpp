// The second phase of an update in the window: a new build's first start
// confirms it once its page has answered, and the old build's restart puts
// itself back when the new one cannot start.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>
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

// This build's name, as its keeper carries it.
std::string this_build() {
    const std::string keeper = fs::path(VELQUOR_KEEPER).filename().string();
    return keeper.substr(std::string("velquor-keeper-").size());
}

// What an update from build 0.0.1-Old to this one left until this build's
// first start confirms it: the record and the old build's files. The old
// program notes its starts in `old_started` and ends with 7.
std::set<std::string> leave_unconfirmed(const fs::path& folder, const fs::path& old_started) {
    write_file(folder / ".velquor-update", "old 0.0.1-Old\nnew " + this_build() + "\nstep unconfirmed\n");
    write_file(folder / "velquor.0.0.1-Old", "#!/bin/sh\necho started >> '" + old_started.string() + "'\nexit 7\n");
    fs::permissions(folder / "velquor.0.0.1-Old", fs::perms::owner_all);
    write_file(folder / "velquor-window.so.0.0.1-Old", "old module");
    write_file(folder / "velquor-keeper-0.0.1-Old", "old keeper");
    return {"velquor", ".velquor-update", "velquor.0.0.1-Old", "velquor-window.so.0.0.1-Old", "velquor-keeper-0.0.1-Old"};
}

TEST(WindowDoor, TheFirstAnsweredCommandConfirmsANewBuildAndTheOldBuildsFilesGo) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path());
    const fs::path folder = program.parent_path();
    leave_unconfirmed(folder, tmp.path() / "old-started");
    // A file that merely looks like a kept build is no part of it.
    write_file(folder / "velquor.1-x.png", "picture");

    WindowAppProcess app(tmp.path(), x.name(), "", program);
    (void)app.wait_for_report(kNewBuildStartLimit);
    // The report is written through the command channel: answers reached the page.
    EXPECT_TRUE(eventually([&] { return files_in_folder(folder) == std::set<std::string>{"velquor", "velquor.1-x.png"}; },
                           30s))
        << app.stderr_text();
    EXPECT_EQ(read_file(folder / "velquor.1-x.png"), "picture");
    EXPECT_TRUE(app.running()) << "the launched process is the window's until it ends";
}

// A window start of the unconfirmed build that ends judging nothing (a
// SIGTERM before its page answered, as a log-out) changes nothing: the
// build stays installed and unconfirmed, and its next start confirms it.
TEST(WindowDoor, AStartEndedBeforeItsFirstAnswerJudgesNothingAndTheNextConfirms) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path());
    const fs::path folder = program.parent_path();
    const std::set<std::string> unconfirmed = leave_unconfirmed(folder, tmp.path() / "old-started");
    {
        WindowAppProcess app(tmp.path(), x.name(), "", program);
        ::kill(app.pid(), SIGTERM);
        ASSERT_TRUE(app.wait_exit(kNewBuildStartLimit)) << app.stderr_text();
        // Its watcher has let go once it could take the lock again.
        EXPECT_EQ(files_in_folder(folder), unconfirmed) << app.stderr_text();
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "old-started"));
    WindowAppProcess app(tmp.path(), x.name(), "", program);
    (void)app.wait_for_report(kNewBuildStartLimit);
    EXPECT_TRUE(eventually([&] { return files_in_folder(folder) == std::set<std::string>{"velquor"}; }, 30s))
        << app.stderr_text();
    EXPECT_FALSE(fs::exists(tmp.path() / "old-started"));
}

// A start of the unconfirmed build that crashes as its window module loads
// is judged by the watcher the program starts before the module: the old
// build is put back and started in the watcher's place.
TEST(WindowDoor, AStartThatCrashesBeforeItsWindowPutsTheOldBuildBack) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path(), Installed::Copied);
    const fs::path folder = program.parent_path();
    const fs::path old_started = tmp.path() / "old-started";
    leave_unconfirmed(folder, old_started);
    WindowAppProcess app(tmp.path(), x.name(), "", program, WindowAppProcess::RuntimeDir::Private,
                         {{"VELQUOR_TEST_CRASH_AT_START", "1"}});
    const auto status = app.wait_exit(kNewBuildStartLimit);
    ASSERT_TRUE(status);
    EXPECT_TRUE(eventually([&] { return fs::exists(old_started); }, kNewBuildStartLimit)) << app.stderr_text();
    EXPECT_EQ(files_in_folder(folder),
              (std::set<std::string>{"velquor", "velquor-window.so", "velquor-keeper-0.0.1-Old", ".velquor-failed-start"}));
    EXPECT_EQ(read_file(folder / "velquor-window.so"), "old module");
}

// A second launch at the moment of a restart reaches the restarted window
// (the single-instance socket listens on through the exec): it hands over
// and ends, and no window of its own opens beside it.
TEST(WindowDoor, ASecondLaunchAtTheRestartReachesTheRestartedWindow) {
    for (const auto delay : {0ms, 100ms, 400ms}) {
        SCOPED_TRACE(delay.count());
        TempDir tmp;
        XvfbDisplay x;
        const fs::path data = make_window_data_folder(tmp.path());
        write_file(data / "selftest-restart-once", "");
        WindowAppProcess app(tmp.path(), x.name());
        // The page removes the marker just before it asks for the restart.
        ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-starts.txt") &&
                                            !fs::exists(data / "selftest-restart-once"); },
                               kNewBuildStartLimit))
            << app.stderr_text();
        std::this_thread::sleep_for(delay);
        WindowAppProcess second(tmp.path(), x.name());
        const auto handed_over = second.wait_exit(kNewBuildStartLimit);
        ASSERT_TRUE(handed_over) << second.stderr_text();
        EXPECT_EQ(handed_over->code(), 0) << second.stderr_text();
        (void)app.wait_for_report(kNewBuildStartLimit);
        EXPECT_TRUE(app.running());
        // Two starts of the one window, before and after its restart.
        EXPECT_EQ(read_file(data / "selftest-starts.txt"), "start\nstart\n") << second.stderr_text();
    }
}

// The restart after an update whose new program ends with a failure (as one
// whose window cannot start on this machine): the watcher the old build
// started before the exec puts the old build back and starts it, its data
// folder as it was.
TEST(WindowDoor, ARestartIntoANewBuildThatFailsPutsTheOldBuildBackAndStartsIt) {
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
    // Installed as the installer does: the record, the running program kept
    // under its build's name, the new build's keeper beside it, the new
    // program renamed over the old one's name.
    write_file(folder / ".velquor-update", "old " + this_build() + "\nnew 1.0.11-Release\nstep unconfirmed\n");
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

    // The launched process became the new program, and ends as it does.
    auto status = app.wait_exit(kNewBuildStartLimit);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 1) << app.stderr_text();
    EXPECT_TRUE(fs::exists(started)) << "the restart did not start the new program";
    // The old build, back, starts again in the watcher's place.
    EXPECT_TRUE(eventually([&] { return read_file(data / "selftest-starts.txt") == "start\nstart\n"; },
                           kNewBuildStartLimit));
    EXPECT_EQ(read_file(program), read_file(VELQUOR_WINDOW_TEST_APP));
    EXPECT_EQ(files_in_folder(folder), (std::set<std::string>{"velquor", ".velquor-failed-start"}));
    EXPECT_EQ(read_file(folder / ".velquor-failed-start"), "1.0.11\n");
}

}  // namespace
}  // namespace velquor::testing
