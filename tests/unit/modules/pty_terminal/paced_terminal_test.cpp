// A terminal job that writes faster than the page takes its lines: the
// output task reads no further than the flow's bound, and terminating the
// session still ends the job and the task.
#include "modules/pty_terminal/pty_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/holding_sink.hpp"
#include "fixtures/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace vt = velquor::testing;
using vt::eventually;

TEST(PacedTerminal, AFloodingJobWaitsForThePageAndEndsWithTheSession) {
    vt::TempDir dir;
    runtime::Runtime runtime;
    auto sink = std::make_shared<vt::HoldingSink>();
    shell::AppHandle app{shell::AppHandle::Parts{
        &runtime, sink, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(dir.path())), {}}};
    auto terminals = std::make_shared<pty_terminal::PtyManager>(app);
    log::LogCapture capture;

    const std::string id = runtime.block_on(terminals->create_terminal_session());
    runtime.block_on(terminals->write_to_terminal(id, "yes " + std::string(1000, 'x') + "\n"));
    ASSERT_TRUE(eventually([&] { return sink->held_bytes() >= shell::EventFlow::kDefaultBound; }));
    std::this_thread::sleep_for(300ms);
    // One read of the terminal past the bound, as lines of JSON, at most.
    EXPECT_LT(sink->held_bytes(), shell::EventFlow::kDefaultBound + 32 * 1024);

    runtime.block_on(terminals->terminate_terminal(id));
    EXPECT_TRUE(eventually([&] { return capture.contains("[PtyManager] EOF reached for session: " + id); }));
    terminals->kill_all();
    runtime.shutdown();
}

}  // namespace
