// The second phase of an update in the window: a new build's first start
// confirms it once its page has answered, and the old build's restart puts
// itself back when the new one cannot start.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// True while a watcher of `program`'s starts runs (it holds the update's
// lock until it ends).
bool watcher_runs(const fs::path& program) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(std::string("\0--update-watch\0", 16)) != std::string::npos &&
            line.find(program.string()) != std::string::npos)
            return true;
    }
    return false;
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

// A start of the unconfirmed build in `folder` whose page answers confirms
// it: only the program stays, and the old build never starts by itself.
void expect_confirmed_by(WindowAppProcess& app, const fs::path& folder, const fs::path& old_started) {
    (void)app.wait_for_report(kNewBuildStartLimit);
    EXPECT_TRUE(eventually([&] { return files_in_folder(folder) == std::set<std::string>{"velquor"}; }, 30s))
        << app.stderr_text();
    EXPECT_FALSE(fs::exists(old_started));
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
// The quit comes as the start begins, and in the first moment its watcher
// runs, before the start has gone on.
TEST(WindowDoor, AStartEndedBeforeItsFirstAnswerJudgesNothingAndTheNextConfirms) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path());
    const fs::path folder = program.parent_path();
    const std::set<std::string> unconfirmed = leave_unconfirmed(folder, tmp.path() / "old-started");
    for (const bool as_watched : {false, true}) {
        SCOPED_TRACE(as_watched ? "quit as the watcher runs" : "quit as the start begins");
        std::vector<std::pair<std::string, std::string>> env;
        if (as_watched) env.emplace_back("VELQUOR_TEST_QUIT_AS_WATCHED", "1");
        WindowAppProcess app(tmp.path(), x.name(), "", program, WindowAppProcess::RuntimeDir::Private, env);
        if (!as_watched) ::kill(app.pid(), SIGTERM);
        const auto ended = app.wait_exit(kNewBuildStartLimit);
        ASSERT_TRUE(ended) << app.stderr_text();
        if (as_watched) {
            EXPECT_EQ(ended->code(), -SIGTERM) << app.stderr_text();
        }
        // Its watcher ends, judging nothing, and lets the lock go.
        EXPECT_TRUE(eventually([&] { return !watcher_runs(program); }, 30s)) << app.stderr_text();
        EXPECT_EQ(files_in_folder(folder), unconfirmed) << app.stderr_text();
        EXPECT_FALSE(fs::exists(folder / ".velquor-failed-start")) << app.stderr_text();
        EXPECT_FALSE(fs::exists(tmp.path() / "old-started"));
    }
    WindowAppProcess app(tmp.path(), x.name(), "", program);
    expect_confirmed_by(app, folder, tmp.path() / "old-started");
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

// The shipped program, not the test app: its window start of an
// unconfirmed build is watched from before the window module loads, so a
// module the program cannot load (as one whose libraries this machine
// lacks) puts the old build back, which starts in the watcher's place.
TEST(WindowDoor, TheShippedProgramPutsTheOldBuildBackWhenItsModuleCannotLoad) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path folder = tmp.path() / "installed";
    fs::create_directories(folder);
    const fs::path program = folder / "velquor";
    // A file of its own: the roll-back ends every process that runs it.
    fs::copy_file(VELQUOR_BIN, program);
    write_file(folder / "velquor-window.so", "not a module");
    const fs::path old_started = tmp.path() / "old-started";
    leave_unconfirmed(folder, old_started);
    WindowAppProcess app(tmp.path(), x.name(), "", program);
    const auto status = app.wait_exit(kNewBuildStartLimit);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 1) << app.stderr_text();
    EXPECT_TRUE(eventually([&] { return fs::exists(old_started); }, kNewBuildStartLimit)) << app.stderr_text();
    EXPECT_EQ(files_in_folder(folder),
              (std::set<std::string>{"velquor", "velquor-window.so", "velquor-keeper-0.0.1-Old", ".velquor-failed-start"}));
    EXPECT_EQ(read_file(folder / "velquor-window.so"), "old module");
}

// What the installer leaves while the old build (this test app, running
// from `program`) goes on: the record, the running program kept under its
// build's name, the new build's keeper beside it, and `new_program` renamed
// over the old one's name. Returns the folder as it is until a confirmation.
std::set<std::string> install_over_running(const fs::path& program, const fs::path& new_program) {
    const fs::path folder = program.parent_path();
    write_file(folder / ".velquor-update", "old " + this_build() + "\nnew 1.0.11-Release\nstep unconfirmed\n");
    fs::create_hard_link(program, folder / ("velquor." + this_build()));
    write_file(folder / "velquor-keeper-1.0.11-Release", "new keeper");
    fs::rename(new_program, program);
    return {"velquor", ".velquor-update", "velquor." + this_build(), "velquor-keeper-1.0.11-Release"};
}

// A good update whose restart meets a second launch (at once, 0.1 s and
// 0.4 s after the update is in place; the page restarts within 0.1 s of
// it): the second launch reaches the one window and hands over, judging
// nothing; the restarted new build confirms itself, and the process the
// launcher started is its window's still.
TEST(WindowDoor, AGoodUpdateWithASecondLaunchAtItsRestartIsConfirmed) {
    for (const auto delay : {0ms, 100ms, 400ms}) {
        SCOPED_TRACE(delay.count());
        TempDir tmp;
        XvfbDisplay x;
        const fs::path data = make_window_data_folder(tmp.path());
        for (const char* marker : {"selftest-restart-once", "selftest-restart-after-update"})
            write_file(data / marker, "");
        // A copy: the old build's file is kept while a process runs it, and
        // other tests' windows run the built one.
        const fs::path program = install_window_test_app(tmp.path(), Installed::Copied);
        const fs::path folder = program.parent_path();
        WindowAppProcess app(tmp.path(), x.name(), "", program);
        // The page removes the marker, then waits for the update.
        ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-starts.txt") &&
                                            !fs::exists(data / "selftest-restart-once"); },
                               kNewBuildStartLimit))
            << app.stderr_text();
        // The new build: a file of its own, so that a roll-back, were there
        // one, would end no other test's window.
        fs::copy_file(VELQUOR_WINDOW_TEST_APP, folder / "velquor.new");
        const std::set<std::string> unconfirmed = install_over_running(program, folder / "velquor.new");
        EXPECT_EQ(files_in_folder(folder), unconfirmed);
        write_file(data / "selftest-updated", "");
        std::this_thread::sleep_for(delay);
        WindowAppProcess second(tmp.path(), x.name(), "", program);
        const auto handed_over = second.wait_exit(kNewBuildStartLimit);
        ASSERT_TRUE(handed_over) << second.stderr_text();
        EXPECT_EQ(handed_over->code(), 0) << second.stderr_text();
        (void)app.wait_for_report(kNewBuildStartLimit);
        // Two starts of the one window, before and after its restart.
        EXPECT_EQ(read_file(data / "selftest-starts.txt"), "start\nstart\n") << second.stderr_text();
        EXPECT_TRUE(eventually(
            [&] { return files_in_folder(folder) == std::set<std::string>{"velquor", "velquor-keeper-1.0.11-Release"}; },
            30s))
            << app.stderr_text();
        EXPECT_FALSE(fs::exists(folder / ".velquor-failed-start"));
        EXPECT_TRUE(app.running()) << "the launched process is the window's until it ends";
    }
}

// A window of the unconfirmed build closed as soon as it shows, before its
// page has answered: the app ends as closed (status 0), nothing is rolled
// back or refused, no old build starts by itself, and the next start
// confirms the build.
TEST(WindowDoor, AWindowClosedBeforeItsFirstAnswerJudgesNothingAndTheNextStartConfirms) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path());
    const fs::path folder = program.parent_path();
    const fs::path old_started = tmp.path() / "old-started";
    const std::set<std::string> unconfirmed = leave_unconfirmed(folder, old_started);
    {
        WindowAppProcess app(tmp.path(), x.name(), "", program);
        std::optional<XWindowBox> window;
        ASSERT_TRUE(eventually([&] {
            const auto shown = shown_windows(x.name());
            if (!shown.empty()) window = shown.front();
            return window.has_value();
        }, kNewBuildStartLimit, 5ms))
            << app.stderr_text();
        request_close(x.name(), window->id);
        const auto status = app.wait_exit(kNewBuildStartLimit);
        ASSERT_TRUE(status) << app.stderr_text();
        EXPECT_EQ(status->code(), 0) << app.stderr_text();
        // Closed before the page answered (a web view takes far longer to
        // start its page than its window to show): still unconfirmed.
        EXPECT_TRUE(eventually([&] { return files_in_folder(folder) == unconfirmed; }, 30s)) << app.stderr_text();
    }
    EXPECT_FALSE(fs::exists(old_started)) << "the old build started by itself";
    EXPECT_FALSE(fs::exists(folder / ".velquor-failed-start"));
    WindowAppProcess app(tmp.path(), x.name(), "", program);
    expect_confirmed_by(app, folder, old_started);
}

// A start slow to its page (the machine loaded, here a pause before the
// window module runs that is twice the watch's limit, shortened for the
// test): the limit runs from the page's load, so the build is confirmed.
TEST(WindowDoor, ASlowStartOfAGoodBuildIsConfirmed) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path());
    const fs::path folder = program.parent_path();
    const fs::path old_started = tmp.path() / "old-started";
    leave_unconfirmed(folder, old_started);
    WindowAppProcess app(tmp.path(), x.name(), "", program, WindowAppProcess::RuntimeDir::Private,
                         {{"VELQUOR_TEST_ANSWER_LIMIT_MS", "4000"}, {"VELQUOR_TEST_SLOW_START_MS", "8000"}});
    expect_confirmed_by(app, folder, old_started);
    EXPECT_TRUE(app.running());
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
    const fs::path started = tmp.path() / "new-build-started";
    // It ends only past the app's exit limit, which holds the clean-up and
    // not the watch that follows it.
    write_file(folder / "velquor.new",
               "#!/bin/sh\necho started > '" + started.string() + "'\nsleep " +
                   std::to_string(kPastTheExitLimit.count()) + "\nexit 1\n");
    fs::permissions(folder / "velquor.new", fs::perms::owner_all);
    install_over_running(program, folder / "velquor.new");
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
