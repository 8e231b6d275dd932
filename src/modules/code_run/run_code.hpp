#pragma once
// The batch run: compiles where the language has a compile step, runs the
// program to its end and answers with its outputs.
#include <optional>
#include <string>

#include "modules/languages/runner.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "util/json/value.hpp"

namespace velquor::code_run {

// {"success", "output", "error", "execution_time"} in this order.
json::Value run_code_result(const languages::ExecutionResult& result);

// Throws velquor::Error with the learner's text ("Unknown language: cobol",
// "Compilation failed: ...", "Execution failed: ..."). Without limits, the
// RunLimits the app manages, else the defaults.
runtime::Task<languages::ExecutionResult> run_code(shell::AppHandle app, std::string language, std::string code,
                                                   std::optional<std::string> input,
                                                   std::optional<languages::RunLimits> limits = std::nullopt);

}  // namespace velquor::code_run
