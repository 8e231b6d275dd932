#pragma once
// The bodies of the AI catalogue commands that need only the runtime state.
#include <memory>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "runtime/task.hpp"
#include "types/ai/status_records.hpp"

namespace velquor::ai_runtime {

inline constexpr std::string_view kCommandsLogTarget = "app_lib::commands::ai";
inline constexpr std::string_view kNoModelHere = "No assistant model is available for this computer.";

// The status of the model this computer would use.
runtime::Task<types::ai::AiModelStatus> model_info(std::shared_ptr<AiRuntime> ai_runtime);

// Stops every download the learner started; answers at once.
void model_cancel(const AiRuntime& ai_runtime);

}  // namespace velquor::ai_runtime
