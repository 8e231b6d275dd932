#pragma once
// What the catalogue commands tell about a model of the download list: its
// state on disk, what is still to download, and which model this computer
// would use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ai_backend/hardware_facts.hpp"
#include "modules/ai_backend/model_choice.hpp"
#include "modules/ai_runtime/ai_runtime.hpp"
#include "types/ai/manifest.hpp"
#include "types/ai/status_records.hpp"

namespace velquor::ai_runtime {

using types::ai::AiModelListEntry;
using types::ai::AiModelStatus;

// "ready", "downloading", "paused" or "absent", with the sizes still needed.
AiModelStatus model_status(const AiRuntime& ai_runtime, const types::ai::AiRuntimeManifest& catalogue, const AiModelEntry& model);

// The backend's runtime download size; 0 when it is installed or not listed.
std::uint64_t runtime_bytes_needed(const AiRuntime& ai_runtime, const types::ai::AiRuntimeManifest& catalogue,
                                   std::string_view backend);

// One entry per "primary" model offered on this platform, in list order.
std::vector<AiModelListEntry> collect_model_list(const AiRuntime& ai_runtime, const types::ai::AiManifest& list,
                                                 std::string_view platform, const ai_backend::HardwareFacts& facts);

// The gate of the download and selection commands: a copy of the model's
// entry, or the learner's sentence why not ("That model is not available any
// more.", the eligibility reason, "This computer cannot run that model.").
struct ModelCheck {
    std::optional<AiModelEntry> entry;
    std::string refusal;
};
ModelCheck check_model_choice(const AiRuntime& ai_runtime, const types::ai::AiManifest& list, std::string_view model_id);

// The facts of this computer for the list's runtime build.
ai_backend::HardwareFacts gather_facts(const AiRuntime& ai_runtime, const types::ai::AiManifest& list);

// The model to use here, or nothing when no model of the list can run.
ai_backend::ModelChoice choose_model(AiRuntime& ai_runtime, const types::ai::AiManifest& list);

}  // namespace velquor::ai_runtime
