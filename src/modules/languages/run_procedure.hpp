#pragma once
// Internal: the steps every runner shares, the run of a program and the
// invocation of a compiler.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "modules/languages/runner.hpp"
#include "platform/process.hpp"

namespace velquor::languages::detail {

using Clock = std::chrono::steady_clock;

// What came back from a program, decoded.
struct ProgramOutcome {
    std::string out;
    std::string err;
    int exit_code = 0;
    bool timed_out = false;
    std::uint64_t elapsed_ms = 0;  // from `start`
};

// Starts the command with all three streams piped (a failed start throws the
// system's text), feeds the input, collects both outputs under the limits.
runtime::Task<ProgramOutcome> run_program(platform::Command command, std::optional<std::string> input,
                                          Clock::time_point start, const RunLimits& limits);

// The common rule: exit code 0 gives success and no error output; anything
// else gives the error output (with the time-limit line after a time-out).
ExecutionResult common_result(ProgramOutcome outcome, const RunLimits& limits);

// Runs a compiler to its end: its standard output, or throws
// "Compilation failed:\n" + its error output, or kCompileTooLong. Its
// TMPDIR is `temp_folder`, the run's own: what a compiler killed with the app
// leaves there goes with the app's temp folder, never into the app's TMPDIR.
runtime::Task<std::string> invoke_compiler(platform::Command command, std::filesystem::path temp_folder,
                                           const RunLimits& limits);

std::uint64_t millis_since(Clock::time_point start);

}  // namespace velquor::languages::detail
