/*
 * Starts one command with its output piped, waits for it under a deadline and turns the capture
 * into a RunOutcome.
 */
#include "modules/offline_code_run/run_with_deadline.hpp"

#include <optional>

#include "platform/process_capture.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace velquor::offline_code_run {

runtime::Task<RunOutcome> run_with_deadline(platform::Command command, std::chrono::steady_clock::duration deadline) {
    // A program that reads input meets its end at once instead of waiting out the deadline.
    command.stdin_mode = platform::Stdio::null;
    command.stdout_mode = command.stderr_mode = platform::Stdio::piped;
    platform::start_as_learners(command, platform::LearnersStart::end_with_run);
    std::optional<platform::Child> child;
    try {
        child.emplace(platform::spawn(command));
    } catch (const Error& e) {
        throw Error("Could not start it: " + e.context());
    }
    platform::CaptureOptions options{.deadline = deadline};
    auto capturing = platform::capture_child(*child, std::move(options));
    platform::CaptureResult r = co_await std::move(capturing);
    RunOutcome outcome;
    // Output that was not captured completely is left out, so its text stays empty.
    if (r.out_complete) outcome.stdout_text = utf8_lossy(r.out);
    if (r.err_complete) outcome.stderr_text = utf8_lossy(r.err);
    outcome.timed_out = r.timed_out;
    // A run that timed out never counts as a success, whatever its exit status.
    outcome.success = !r.timed_out && r.status.success();
    co_return outcome;
}

}  // namespace velquor::offline_code_run
