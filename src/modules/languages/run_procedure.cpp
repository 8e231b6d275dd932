/*
 * Starts programs and compilers, captures their output under the limits and turns it into results
 * or errors. Both paths set up the streams, spawn the child and await its capture. A program's
 * failure comes back as data in ProgramOutcome, which common_result can turn into an
 * ExecutionResult, while a compiler's failure is thrown.
 */
#include "modules/languages/run_procedure.hpp"

#include "platform/process_capture.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace velquor::languages {

std::string time_limit_text(const RunLimits& limits) {
    // The cast truncates: a limit of 1500 ms reads as 1 second in the text, 10 s as 10.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.run_time).count();
    return "Time limit exceeded: the program was stopped after " + std::to_string(seconds) + " seconds.";
}

runtime::Task<std::string> LanguageRunner::compile(const std::filesystem::path&, const std::filesystem::path&) {
    throw Error("this language has no compile step");
    // Never reached, but it makes this function a coroutine, so the error travels through the task
    // instead of leaving a plain call.
    co_return std::string();
}

namespace detail {

std::uint64_t millis_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The limits are held by reference, so they must outlive the task, not just the call.
runtime::Task<ProgramOutcome> run_program(platform::Command command, std::optional<std::string> input,
                                          Clock::time_point start, const RunLimits& limits) {
    command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::Stdio::piped;
    // A run that is abandoned, or outlived by the app, leaves nothing behind.
    platform::start_as_learners(command, platform::LearnersStart::end_with_run);
    platform::Child child = platform::spawn(command);
    platform::CaptureOptions options{.input = std::move(input),
                                     .cap = limits.output_cap,
                                     .deadline = limits.run_time,
                                     .drain_limit = std::chrono::seconds(1)};
    auto capturing = platform::capture_child(child, std::move(options));
    platform::CaptureResult r = co_await std::move(capturing);
    ProgramOutcome outcome;
    // Read after the capture has finished, so it spans everything from the caller's start to the
    // end of the output.
    outcome.elapsed_ms = millis_since(start);
    outcome.out = utf8_lossy(r.out);
    outcome.err = utf8_lossy(r.err);
    outcome.exit_code = r.status.code();
    outcome.timed_out = r.timed_out;
    co_return outcome;
}

ExecutionResult common_result(ProgramOutcome outcome, const RunLimits& limits) {
    ExecutionResult result;
    result.stdout_text = std::move(outcome.out);
    result.execution_time_ms = outcome.elapsed_ms;
    result.timed_out = outcome.timed_out;
    // The time-out is tested as well, so a stopped program fails even if its exit code is 0.
    result.success = outcome.exit_code == 0 && !outcome.timed_out;
    if (!result.success) {
        std::string err = std::move(outcome.err);
        if (outcome.timed_out) {
            // Adds a line feed only where one is missing: "boom" and "boom\n" both put the
            // time-limit text on the next line, with no empty line between.
            if (!err.empty() && err.back() != '\n') err += '\n';
            err += time_limit_text(limits);
        }
        // Set on every failure, even when the text is empty.
        result.stderr_text = std::move(err);
    }
    return result;
}

runtime::Task<std::string> invoke_compiler(platform::Command command, std::filesystem::path temp_folder,
                                           const RunLimits& limits) {
    command.env.emplace_back("TMPDIR", temp_folder.string());
    // A compiler gets no input, so one that reads its standard input meets the end at once instead
    // of waiting.
    command.stdin_mode = platform::Stdio::null;
    command.stdout_mode = command.stderr_mode = platform::Stdio::piped;
    platform::start_as_learners(command, platform::LearnersStart::end_with_run);
    platform::Child child = platform::spawn(command);
    platform::CaptureOptions options{.cap = limits.output_cap, .deadline = limits.compile_time};
    auto capturing = platform::capture_child(child, std::move(options));
    platform::CaptureResult r = co_await std::move(capturing);
    // Tested before the status, because a compiler stopped at its deadline would otherwise be
    // reported as a failed compilation with partial output.
    if (r.timed_out) throw Error(std::string(kCompileTooLong));
    if (!r.status.success()) throw Error("Compilation failed:\n" + utf8_lossy(r.err));
    co_return utf8_lossy(r.out);
}

}  // namespace detail
}  // namespace velquor::languages
