#pragma once
// The bodies of the model commands that also consult the model server:
// the model list, removal, download and selection.
//
//   AiModelStatus s = co_await model_download(ai_runtime, control, accepted_bytes, model_id);
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "modules/ai_runtime/server_control.hpp"
#include "runtime/task.hpp"
#include "types/ai/status_records.hpp"

namespace velquor::ai_runtime {

// The models this platform can use (sorted by rank, then size), the one the
// assistant would use and the one the server runs.
runtime::Task<types::ai::AiModelList> models_list(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server);

// Deletes a model's files and its graphics-card verdict; refused while the
// server runs it or while it downloads.
runtime::Task<void> model_remove(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server, std::string model_id);

// Installs the processor runtime and one model (the chosen one when no id
// is given), stopping a server whose files are about to be replaced.
runtime::Task<types::ai::AiModelStatus> model_download(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server,
                                                       std::uint64_t accepted_bytes,
                                                       std::optional<std::string> model_id);

// Saves the choice and restarts the server with it; goes back to the
// previous choice when the new model does not start.
runtime::Task<types::ai::AiServerStatus> switch_model(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server,
                                                      std::string model_id);

// The selection command: the checks, then switch_model.
runtime::Task<types::ai::AiServerStatus> model_select(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server,
                                                      std::string model_id);

// The capability command's report of this computer.
types::ai::CapabilityReport capability(const AiRuntime& ai_runtime);

}  // namespace velquor::ai_runtime
