/*
 * Runs real child processes and checks that a pid, an executable path and a start time together
 * pick out one process and no other. A test spawns a long sleep, reads its identity while it
 * lives, then passes that identity, exact or slightly altered, to kill_if_same or still_running.
 * Identity has to be read before the child is reaped, since process_identity gives nothing
 * afterwards. The children are spawned with kill_on_drop, so an assertion that leaves a test early
 * leaves no sleeper behind.
 */
#include "platform/proc_identity.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/process.hpp"
#include "process_test_support.hpp"

using namespace velquor::platform;

namespace {

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

Child sleeper() { return spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true}); }

}  // namespace

TEST(ProcessIdentity, NamesTheExecutableAndAStableStartTime) {
    Child child = sleeper();
    auto id = process_identity(child.pid());
    ASSERT_TRUE(id);
    EXPECT_EQ(file_name(id->exe_path), "sleep");
    EXPECT_TRUE(id->exe_path.starts_with("/")) << id->exe_path;
    EXPECT_GT(id->started, 0u);
    EXPECT_EQ(process_identity(child.pid()), id);

    child.kill();
    child.wait_blocking();
    EXPECT_FALSE(process_identity(child.pid()));
    EXPECT_FALSE(process_identity(0));
    EXPECT_FALSE(process_identity(-1));
}

TEST(ProcessIdentity, KillIfSameLeavesOtherInstancesAlone) {
    Child child = sleeper();
    auto id = *process_identity(child.pid());
    std::string upper = id.exe_path;
    // Only the last letter changes, so a path ending in "sleep" now ends in "sleeP"; the path
    // comparison has to be case-sensitive to refuse it.
    upper.back() = static_cast<char>(std::toupper(upper.back()));
    struct Case {
        const char* what;
        std::string path;
        std::uint64_t started;
    } strangers[] = {
        {"later start", id.exe_path, id.started + 1},
        {"earlier start", id.exe_path, id.started - 1},
        {"other program", "/bin/true", id.started},
        {"case differs", upper, id.started},
        {"no start time", id.exe_path, 0},
    };
    for (const auto& c : strangers) {
        EXPECT_FALSE(kill_if_same(child.pid(), c.path, c.started)) << c.what;
        // A false return alone would not show that the child was spared, and the next case needs
        // the same pid still running.
        EXPECT_FALSE(child.try_wait()) << c.what;
    }

    EXPECT_TRUE(kill_if_same(child.pid(), id.exe_path, id.started));
    EXPECT_EQ(child.wait_blocking().code(), -SIGKILL);
    // The child has been reaped, so the arguments that just succeeded no longer match a process.
    EXPECT_FALSE(kill_if_same(child.pid(), id.exe_path, id.started)) << "gone now";
}

// Root could signal it: only the owner check stops that.
TEST(ProcessIdentity, KillIfSameLeavesAnotherUsersProcessAlone) {
    if (::getuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    Child stranger = spawn({.program = "/usr/bin/setpriv",
                            .args = {"--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "1000"},
                            .kill_on_drop = true});
    std::optional<ProcessIdentity> id;
    // setpriv switches user and then executes sleep under the same pid. Polling until the path
    // ends in "/sleep" makes sure the user change is over; an earlier reading could still name
    // setpriv, running as root.
    ASSERT_TRUE(velquor::testing::eventually([&] {
        id = process_identity(stranger.pid());
        return id && id->exe_path.ends_with("/sleep");
    }));
    EXPECT_FALSE(owned_by_this_user(stranger.pid()));
    EXPECT_FALSE(kill_if_same(stranger.pid(), id->exe_path, id->started));
    EXPECT_FALSE(stranger.try_wait());

    Child own = sleeper();
    EXPECT_TRUE(owned_by_this_user(own.pid()));
    EXPECT_TRUE(still_running(own.pid(), process_identity(own.pid())->started));
    EXPECT_FALSE(still_running(own.pid(), process_identity(own.pid())->started + 1));
}


TEST(ProcessIdentity, WaitForEndSeesTheEndWithoutReapingIt) {
    Child child = sleeper();
    EXPECT_FALSE(wait_for_end(child.pid(), std::chrono::milliseconds(20))) << "still running at the limit";
    EXPECT_FALSE(child.try_wait());

    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    // Nothing has reaped the child yet, so its pid still exists as a zombie. The wait has to end
    // on the exit itself and not on the pid disappearing.
    EXPECT_TRUE(wait_for_end(child.pid(), std::chrono::seconds(60)));
    // Left to its parent, who reaps it as ever.
    EXPECT_EQ(child.wait_blocking().code(), -SIGKILL);
    EXPECT_TRUE(wait_for_end(child.pid(), std::chrono::seconds(60))) << "gone already";
    EXPECT_FALSE(wait_for_end(0, std::chrono::seconds(60)));
}
