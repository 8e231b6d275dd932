/*
 * Checks that set-up kills a process recorded in the sidecar file by an earlier run and then
 * removes that file.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "app/setup_hook.hpp"
#include "fixtures/test_app.hpp"
#include "modules/ai_proc/sidecar_file.hpp"
#include "platform/proc_identity.hpp"
#include "platform/process.hpp"

namespace {

using namespace velquor;
namespace fs = std::filesystem;

TEST(SetUp, StopsModelServersThatAnEarlierRunLeftRecorded) {
    velquor::testing::TestApp t;
    const fs::path ai = t.app.data_dir() / "ai";
    fs::create_directories(ai);
    const fs::path exe = ai / "left-sleep";
    fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", exe);
    platform::Child child = platform::spawn({.program = exe.string(), .args = {"30"}, .kill_on_drop = true});
    // The executable path and start time are recorded with the pid, so the entry describes this
    // very process and not just a number that could be reused.
    const auto id = platform::process_identity(child.pid());
    ASSERT_TRUE(id);
    // Recorded by an app that has gone (a pid beyond any pid_max).
    ai_proc::save_sidecar_file(ai / "sidecars.json", {{static_cast<std::uint32_t>(child.pid()), "left-sleep",
                                                       id->exe_path, id->started, 2147483646, 1}});

    app::setup_app(t.app);
    // Left alone, the child would end by itself after 30 s without a signal, so SIGKILL shows that
    // set-up ended it.
    EXPECT_EQ(child.wait_blocking().signal(), SIGKILL);
    EXPECT_FALSE(fs::exists(ai / "sidecars.json"));
}

}  // namespace
