/*
 * Sends input to a running child process and checks what that process reads. A Python program is
 * spawned through the process manager, send_process_input writes to it twice, and its output comes
 * back through events recorded by the test app's sink. The session must be spawned before input is
 * sent; an unknown session id gives the manager's own error.
 */
#include "modules/code_run/process_input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/test_app.hpp"
#include "util/error.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using namespace std::chrono_literals;
namespace vt = velquor::testing;

// The program's stdout as sent in "process-output" events, once it exited.
std::string output_after_exit(const vt::TestApp& t) {
    std::string out;
    const bool ended = vt::eventually(
        [&] {
            // Each poll reads the whole event list again, so text kept from an earlier poll would
            // be doubled.
            out.clear();
            bool exited = false;
            for (const auto& [name, payload] : t.sink->events()) {
                if (name != "process-output") continue;
                const json::Value v = json::parse(payload);
                if (v.find("output_type")->as_string() == "stdout") out += v.find("data")->as_string();
                if (v.find("output_type")->as_string() == "exit") exited = true;
            }
            return exited;
        },
        10s, 20ms);
    // On a timeout this marker is returned, so the caller's comparison fails with a telling value.
    return ended ? out : "<no exit>";
}

TEST(ProcessInput, TheProgramReadsTheInputAndOneLineFeed) {
    vt::TestApp t;
    auto manager = std::make_shared<process_manager::ProcessManager>(t.app);
    t.runtime.block_on(manager->spawn_process(
        "s1", "/usr/bin/python3", {"-c", "import sys; print(repr(sys.stdin.readline()), repr(sys.stdin.readline()))"}));

    log::LogCapture capture;
    t.runtime.block_on(code_run::send_process_input(manager, "s1", "Ada \"L\""));
    // Empty input still sends a line feed. The program's second readline returns "\n" and not the
    // "" of a closed stream, and having read two lines it exits.
    t.runtime.block_on(code_run::send_process_input(manager, "s1", ""));
    EXPECT_EQ(output_after_exit(t), "'Ada \"L\"\\n' '\\n'\n");
    // The log shows the input escaped, so that a line feed is visible.
    EXPECT_TRUE(capture.contains(R"([send_process_input] Raw input: "Ada \"L\"")"));
    EXPECT_TRUE(capture.contains(R"([send_process_input] Input with newline: "Ada \"L\"\n")"));
    manager->kill_all();
}

TEST(ProcessInput, TheManagersFailureIsAnsweredUnchanged) {
    vt::TestApp t;
    auto manager = std::make_shared<process_manager::ProcessManager>(t.app);
    try {
        t.runtime.block_on(code_run::send_process_input(manager, "none", "x"));
        FAIL() << "input to no session was taken";
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), "Process session not found: none");
    }
}

}  // namespace
