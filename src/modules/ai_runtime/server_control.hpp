#pragma once
// What the model and catalogue commands need of the model server: its
// status, a stop that waits until the server is down, and a start. The
// server module fills it; tests give their own.
#include <functional>
#include <string>

#include "runtime/task.hpp"
#include "types/ai/status_records.hpp"

namespace velquor::ai_runtime {

struct ServerControl {
    std::function<runtime::Task<types::ai::AiServerStatus>()> status;
    std::function<runtime::Task<void>(std::string reason)> stop;
    // Starts the server when none runs; throws the start's failure.
    std::function<runtime::Task<types::ai::AiServerStatus>(bool explicit_start)> ensure;
};

}  // namespace velquor::ai_runtime
