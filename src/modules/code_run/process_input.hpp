#pragma once
// One line of the learner's input to the program of an interactive run.
//
//   co_await send_process_input(manager, "s1", "Ada");   // the program reads "Ada\n"
//
// Failures are the process manager's, unchanged ("Process session not
// found: s1", "Process stdin not available", "Failed to write to stdin: ...").
#include <memory>
#include <string>

#include "modules/process_manager/process_manager.hpp"
#include "runtime/task.hpp"

namespace velquor::code_run {

runtime::Task<void> send_process_input(std::shared_ptr<process_manager::ProcessManager> manager,
                                       std::string session_id, std::string input);

}  // namespace velquor::code_run
