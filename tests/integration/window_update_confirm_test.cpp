// The second phase of an update in the window: a new build's first start
// confirms it once its page has answered, and the old build's restart puts
// itself back when the new one cannot start.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <set>
#include <string>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/processes_running.hpp"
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
// first start confirms it: the record (as an earlier build wrote it, with
// no count of tries, unless `tries` says) and the old build's files. The
// old program notes its starts in `old_started` and ends with 7.
std::set<std::string> leave_unconfirmed(const fs::path& folder, const fs::path& old_started,
                                        std::optional<int> tries = std::nullopt) {
    write_file(folder / ".velquor-update", "old 0.0.1-Old\nnew " + this_build() + "\nstep unconfirmed\n" +
                                               (tries ? "tries " + std::to_string(*tries) + "\n" : std::string()));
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

// The tries the record of the update in `folder` has left.
std::string tries_left(const fs::path& folder) {
    const std::string record = read_file(folder / ".velquor-update");
    const auto at = record.find("tries ");
    return at == std::string::npos ? "(all)" : record.substr(at + 6, 1);
}

// The folder once the old build is back in place, and B's version recorded.
std::set<std::string> rolled_back() {
    return {"velquor", "velquor-window.so", "velquor-keeper-0.0.1-Old", ".velquor-failed-start"};
}

// Ends the windows the tested app started by itself (none is the test's child).
void end_programs_running(const fs::path& program) {
    if (const auto file = platform::run_file_of(program)) platform::end_processes_running({*file}, ::getpid());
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

// A window start of the unconfirmed build ended by a SIGTERM before its
// page answered (as at a log-out) spends a try and refuses nothing: the
// build stays installed and unconfirmed, and a later start confirms it.
// The quit comes as the start begins, and in the first moment its watcher
// runs: the start has noted that it runs before then, so that moment's end
// is never read as the loader's refusal.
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
// page has answered: the app ends as closed (status 0), the start spends a
// try, nothing is rolled back or refused, no old build starts by itself,
// and the next start confirms the build.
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

// A window module whose start never returns (as one whose web process or
// a desktop service never answers): within its bound (shortened for the
// test) the hung start is ended, the old build is put back and started by
// itself, its window showing and its page answering.
TEST(WindowDoor, AStartThatNeverLoadsItsPageIsEndedAndTheOldBuildShowsByItself) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path(), Installed::Copied);
    const fs::path folder = program.parent_path();
    leave_unconfirmed(folder, tmp.path() / "old-started");
    // The old build: a window app of its own file.
    fs::copy_file(VELQUOR_WINDOW_TEST_APP, folder / "velquor.0.0.1-Old", fs::copy_options::overwrite_existing);
    {
        WindowAppProcess app(tmp.path(), x.name(), "", program, WindowAppProcess::RuntimeDir::Private,
                             {{"VELQUOR_TEST_LOAD_LIMIT_MS", "1000"},
                              {"VELQUOR_TEST_HANG_WHILE_UPDATE", (folder / ".velquor-update").string()}});
        const auto ended = app.wait_exit(kNewBuildStartLimit);
        ASSERT_TRUE(ended) << app.stderr_text();
        EXPECT_EQ(ended->code(), -SIGKILL) << app.stderr_text();
        EXPECT_TRUE(eventually([&] { return fs::exists(data / "selftest-report.json"); }, kNewBuildStartLimit))
            << app.stderr_text();
        EXPECT_FALSE(shown_windows(x.name()).empty());
        EXPECT_EQ(files_in_folder(folder), rolled_back()) << app.stderr_text();
        EXPECT_EQ(read_file(program), read_file(VELQUOR_WINDOW_TEST_APP));
        EXPECT_EQ(read_file(folder / ".velquor-failed-start"), this_build().substr(0, this_build().find('-')) + "\n");
        // It writes to the launched process's error stream, which the test
        // reads to its end.
        end_programs_running(program);
    }
}

// A page that loads and never answers, its window closed by the learner
// before the bound as many times as the build has tries: each close spends
// one, and the start after the last puts the old build back and records the
// version before it shows anything; the launched process goes on as the old
// program.
TEST(WindowDoor, ADeadPageClosedAsOftenAsItHasTriesPutsTheOldBuildBackAtTheNextStart) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path(), Installed::Copied);
    const fs::path folder = program.parent_path();
    const fs::path old_started = tmp.path() / "old-started";
    const std::set<std::string> unconfirmed = leave_unconfirmed(folder, old_started);
    const std::vector<std::pair<std::string, std::string>> dead_page = {{"VELQUOR_TEST_NO_PAGE", "1"}};
    for (const char* left : {"2", "1", "0"}) {
        SCOPED_TRACE(left);
        WindowAppProcess app(tmp.path(), x.name(), "", program, WindowAppProcess::RuntimeDir::Private, dead_page);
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
        // Its watcher is done before the next start, which would go unwatched beside it.
        ASSERT_TRUE(eventually([&] { return !watcher_runs(program); }, 30s)) << app.stderr_text();
        EXPECT_EQ(files_in_folder(folder), unconfirmed) << app.stderr_text();
        EXPECT_EQ(tries_left(folder), left);
        EXPECT_FALSE(fs::exists(old_started)) << "the old build started by itself";
    }
    WindowAppProcess app(tmp.path(), x.name(), "", program, WindowAppProcess::RuntimeDir::Private, dead_page);
    const auto status = app.wait_exit(kNewBuildStartLimit);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 7) << "the launched process is the old program's: " << app.stderr_text();
    EXPECT_TRUE(fs::exists(old_started));
    EXPECT_EQ(files_in_folder(folder), rolled_back());
    EXPECT_EQ(read_file(folder / ".velquor-failed-start"), this_build().substr(0, this_build().find('-')) + "\n");
    EXPECT_NE(app.stderr_text().find("could not start on this computer"), std::string::npos) << app.stderr_text();
}

// A good build ended from outside before its page has answered (here a page
// that never asks anything, so that the end surely comes first): a SIGKILL,
// as the out-of-memory killer or a "force quit" sends, and the end of its
// display server, as at a log-out. Each spends a try and refuses nothing;
// a later start confirms the build.
TEST(WindowDoor, AGoodBuildKilledOrLosingItsDisplayBeforeItsFirstAnswerIsNotRefused) {
    TempDir tmp;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path(), Installed::Copied);
    const fs::path folder = program.parent_path();
    const fs::path old_started = tmp.path() / "old-started";
    const std::set<std::string> unconfirmed = leave_unconfirmed(folder, old_started);
    for (const bool display_ends : {false, true}) {
        SCOPED_TRACE(display_ends ? "its display ends" : "SIGKILL");
        XvfbDisplay x;
        WindowAppProcess app(tmp.path(), x.name(), "", program, WindowAppProcess::RuntimeDir::Private,
                             {{"VELQUOR_TEST_NO_PAGE", "1"}});
        ASSERT_TRUE(eventually([&] { return !shown_windows(x.name()).empty(); }, kNewBuildStartLimit, 5ms))
            << app.stderr_text();
        if (display_ends)
            x.stop();
        else
            ::kill(app.pid(), SIGKILL);
        const auto status = app.wait_exit(kNewBuildStartLimit);
        ASSERT_TRUE(status) << app.stderr_text();
        ASSERT_TRUE(eventually([&] { return !watcher_runs(program); }, 30s)) << app.stderr_text();
        EXPECT_EQ(files_in_folder(folder), unconfirmed) << app.stderr_text();
        EXPECT_FALSE(fs::exists(old_started)) << app.stderr_text();
    }
    EXPECT_EQ(tries_left(folder), "1");
    XvfbDisplay x;
    WindowAppProcess app(tmp.path(), x.name(), "", program);
    expect_confirmed_by(app, folder, old_started);
}

// A second launch of the unconfirmed build while a window of the app is
// open hands over and tries nothing of the build: its try goes back, so
// that such launches never use up a good build's tries.
TEST(WindowDoor, ASecondLaunchThatHandsOverSpendsNoTry) {
    TempDir tmp;
    XvfbDisplay x;
    make_window_data_folder(tmp.path());
    const fs::path program = install_window_test_app(tmp.path(), Installed::Copied);
    const fs::path folder = program.parent_path();
    const fs::path old_started = tmp.path() / "old-started";
    std::optional<WindowAppProcess> open_window(std::in_place, tmp.path(), x.name(), "", program);
    (void)open_window->wait_for_report(kNewBuildStartLimit);
    // The build unconfirmed with one try left, its running window unwatched.
    const std::set<std::string> unconfirmed = leave_unconfirmed(folder, old_started, 1);
    {
        WindowAppProcess second(tmp.path(), x.name(), "", program);
        const auto handed_over = second.wait_exit(kNewBuildStartLimit);
        ASSERT_TRUE(handed_over) << second.stderr_text();
        EXPECT_EQ(handed_over->code(), 0) << second.stderr_text();
        ASSERT_TRUE(eventually([&] { return !watcher_runs(program); }, 30s)) << second.stderr_text();
    }
    EXPECT_EQ(tries_left(folder), "1");
    EXPECT_EQ(files_in_folder(folder), unconfirmed);
    open_window.reset();
    WindowAppProcess app(tmp.path(), x.name(), "", program);
    expect_confirmed_by(app, folder, old_started);
}

// A quit (a log-out's SIGTERM) in the moment the old build runs the new
// program at its restart: held back across the exec until the new program
// runs, it ends a start of the new build, spending a try; it is never read
// as the loader's refusal of the program.
TEST(WindowDoor, AQuitAtTheRestartsExecSpendsATryAndRefusesNothing) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    for (const char* marker : {"selftest-restart-once", "selftest-restart-after-update"})
        write_file(data / marker, "");
    const fs::path program = install_window_test_app(tmp.path());
    const fs::path folder = program.parent_path();
    WindowAppProcess app(tmp.path(), x.name(), "", program, WindowAppProcess::RuntimeDir::Private,
                         {{"VELQUOR_TEST_QUIT_AS_WATCHED", "1"}});
    ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-starts.txt") &&
                                        !fs::exists(data / "selftest-restart-once"); },
                           kNewBuildStartLimit))
        << app.stderr_text();
    fs::copy_file(VELQUOR_WINDOW_TEST_APP, folder / "velquor.new");
    const std::set<std::string> unconfirmed = install_over_running(program, folder / "velquor.new");
    write_file(data / "selftest-updated", "");
    const auto status = app.wait_exit(kNewBuildStartLimit);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), -SIGTERM) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return !watcher_runs(program); }, 30s)) << app.stderr_text();
    EXPECT_EQ(files_in_folder(folder), unconfirmed) << app.stderr_text();
    EXPECT_EQ(tries_left(folder), "2");
}

}  // namespace
}  // namespace velquor::testing
