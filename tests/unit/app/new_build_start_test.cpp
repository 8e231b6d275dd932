#include "app/new_build_start.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
namespace plugins = shell::plugins;

constexpr std::string_view kOld = "1.0.10-Release";
constexpr std::string_view kNew = "1.0.11-Release";

// A folder an update from kOld to kNew left unconfirmed: the new program,
// module and keeper, and the old build's kept beside them. The old program
// notes that it started and ends with 7.
struct UnconfirmedFolder {
    TempDir dir;
    fs::path program = dir / "velquor";
    fs::path old_started = dir / "old-started";

    UnconfirmedFolder() {
        write_file(program, "new program");
        write_file(dir / "velquor-window.so", "new module");
        write_file(dir / ("velquor-keeper-" + std::string(kNew)), "new keeper");
        const fs::path old_program = plugins::kept_program(program, kOld);
        write_file(old_program, "#!/bin/sh\necho started > '" + old_started.string() + "'\nexit 7\n");
        fs::permissions(old_program, fs::perms::owner_all);
        write_file(dir / ("velquor-window.so." + std::string(kOld)), "old module");
        write_file(dir / ("velquor-keeper-" + std::string(kOld)), "old keeper");
    }

    std::set<std::string> names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
        return names;
    }
};

// How a process starting the new build ended: it runs watch_this_start and,
// when that lets the start go on, `start`, which ends with 50; a watcher
// that lets it go ends with 100 + its status; one that rolled back has
// become the old program. The start's pid is written to `start_pid`.
int start_of_new_build(const UnconfirmedFolder& f, const std::function<void()>& start, const fs::path& start_pid) {
    const pid_t process = ::fork();
    if (process == 0) {
        const std::optional<int> status =
            app::watch_this_start(f.program, kNew, {f.program.string()}, std::chrono::seconds(60));
        if (status) ::_exit(100 + *status);
        write_file(start_pid, std::to_string(::getpid()));
        start();
        ::_exit(50);
    }
    int status = 0;
    ::waitpid(process, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A start of an unconfirmed new build that no one watches forks its own
// watcher: a start that ends unconfirmed is rolled back and the old build
// starts in the watcher's place; one that confirms itself goes on alone.
TEST(NewBuildStart, AnUnwatchedStartOfAnUnconfirmedBuildWatchesItself) {
    {
        UnconfirmedFolder f;
        EXPECT_EQ(start_of_new_build(f, [] { ::_exit(1); }, f.dir / "pid"), 7);
        EXPECT_TRUE(fs::exists(f.old_started));
        EXPECT_EQ(f.names(), (std::set<std::string>{"velquor", "velquor-window.so", "velquor-keeper-" + std::string(kOld),
                                                    ".velquor-failed-start", "old-started", "pid"}));
        EXPECT_EQ(read_file(f.dir / "velquor-window.so"), "old module");
    }
    {
        UnconfirmedFolder f;
        const auto confirm = [&] {
            app::confirm_this_start(f.program, kNew);
            for (;;) ::pause();
        };
        EXPECT_EQ(start_of_new_build(f, confirm, f.dir / "pid"), 100);
        ASSERT_TRUE(eventually([&] { return fs::exists(f.dir / "pid"); }));
        const pid_t start = static_cast<pid_t>(std::stol(read_file(f.dir / "pid")));
        EXPECT_FALSE(gone(start));  // it goes on as the app
        ::kill(start, SIGKILL);
        EXPECT_FALSE(fs::exists(f.old_started));
        EXPECT_EQ(f.names(),
                  (std::set<std::string>{"velquor", "velquor-window.so", "velquor-keeper-" + std::string(kNew), "pid"}));
        ASSERT_TRUE(eventually([&] { return gone(start); }));
    }
}

// Watched already (by the old build's restart or another start), or with
// nothing kept, a start goes on unwatched.
TEST(NewBuildStart, AStartThatIsWatchedOrConfirmedGoesOnAlone) {
    UnconfirmedFolder f;
    {
        auto lock = plugins::WatchLock::take(plugins::kept_program(f.program, kOld));
        ASSERT_TRUE(lock);
        EXPECT_EQ(start_of_new_build(f, [] { ::_exit(50); }, f.dir / "pid"), 50);
    }
    plugins::confirm_new_build(f.program, kNew);
    EXPECT_EQ(start_of_new_build(f, [] { ::_exit(50); }, f.dir / "pid"), 50);
    EXPECT_FALSE(fs::exists(f.old_started));
}

// How a restart of kOld ended: the process running restart_program ends as
// the program it became.
int restart_of_old_build(const UnconfirmedFolder& f) {
    const pid_t process = ::fork();
    if (process == 0) ::_exit(100 + app::restart_program(f.program, {f.program.string()}, kOld, std::chrono::seconds(60)));
    int status = 0;
    ::waitpid(process, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The restart after an update watches the new program: one that ends
// unconfirmed is rolled back and the old one starts in its place. Where an
// install stopped before its new program, the old one is still in place:
// it starts as usual and nothing is refused.
TEST(NewBuildStart, ARestartWatchesANewProgramAndOnlyANewOne) {
    {
        UnconfirmedFolder f;
        write_file(f.program, "#!/bin/sh\nexit 1\n");
        fs::permissions(f.program, fs::perms::owner_all);
        EXPECT_EQ(restart_of_old_build(f), 7);
        EXPECT_TRUE(fs::exists(f.old_started));
        EXPECT_EQ(plugins::failed_start_version(f.program), "1.0.11");
        EXPECT_EQ(read_file(f.dir / "velquor-window.so"), "old module");
    }
    {
        UnconfirmedFolder f;
        fs::remove(f.program);
        fs::create_hard_link(plugins::kept_program(f.program, kOld), f.program);
        EXPECT_EQ(restart_of_old_build(f), 7);
        EXPECT_TRUE(fs::exists(f.old_started));
        EXPECT_EQ(plugins::failed_start_version(f.program), std::nullopt);
        EXPECT_TRUE(fs::exists(f.dir / ("velquor-keeper-" + std::string(kNew))));
    }
}

}  // namespace
}  // namespace velquor::testing
