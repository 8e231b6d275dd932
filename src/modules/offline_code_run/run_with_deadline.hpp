#pragma once
// One prepared child run until it ends or a deadline passes: standard input
// closed, both outputs captured (2 MiB each, the rest read and dropped), the
// child's whole process group killed at the deadline or if the run is
// abandoned. After the end each output gets one more second to close; one
// that does not counts as empty.
#include <chrono>
#include <string>

#include "platform/process.hpp"
#include "runtime/task.hpp"

namespace velquor::offline_code_run {

struct RunOutcome {
    std::string stdout_text;  // lossy UTF-8
    std::string stderr_text;
    bool success = false;     // exit code 0
    bool timed_out = false;
};

// Throws velquor::Error "Could not start it: " + the system's text when the
// program cannot start, or the system's text alone when waiting fails.
runtime::Task<RunOutcome> run_with_deadline(platform::Command command, std::chrono::steady_clock::duration deadline);

}  // namespace velquor::offline_code_run
