#pragma once
// The interactive run: compiles where the language has a compile step, then
// starts the program (or its interpreter) as a session of the process
// manager, and returns once it runs. Its output and its end reach the front
// end as "process-output" events; nothing it wrote is deleted.
#include <memory>
#include <optional>
#include <string>

#include "modules/process_manager/process_manager.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace velquor::code_run {

// Throws velquor::Error with the learner's text ("Unknown language: cobol",
// "Compilation failed: ...", "Python not found", "Failed to spawn process: ...").
runtime::Task<void> run_code_interactive(shell::AppHandle app, std::string language, std::string code,
                                         std::string session_id, std::optional<bool> source_maps,
                                         std::shared_ptr<process_manager::ProcessManager> manager);

}  // namespace velquor::code_run
