#pragma once
// How the model server is to be run on this computer, and which runtime
// archive serves the backend it is to use.
//
//   ServerSizing s = server_sizing(machine.total_memory_mb, machine.logical_cores);
//   auto [backend, asset] = pick_runtime_asset(list.runtime.backends.at(key), "vulkan",
//                                              model.gpu_required, model_name);
#include <cstdint>
#include <string>
#include <string_view>

#include "types/ai/manifest.hpp"
#include "types/ai/server_sizing.hpp"

namespace velquor::ai_backend {

using types::ai::AiRuntimeAsset;
using types::ai::BackendAssets;
using types::ai::ServerSizing;

// Tier by total memory (below 4000, 8000, 16000 MB: minimal, low, medium;
// from 16000: high); threads about three quarters of the processors.
ServerSizing server_sizing(std::uint64_t total_ram_mb, std::uint64_t cpu_count);

struct RuntimeAssetChoice {
    std::string backend;  // the name taken: the wanted one, or "cpu" in its place
    AiRuntimeAsset asset;
};

// The wanted backend's archive, else the "cpu" one. Throws velquor::Error
// "No usable assistant runtime for this computer." when neither is there, and
// "{model_name} needs the graphics card, and no GPU runtime is available."
// when the model needs the card and only "cpu" is taken.
RuntimeAssetChoice pick_runtime_asset(const BackendAssets& backends, std::string_view wanted, bool needs_gpu,
                                      std::string_view model_name);

}  // namespace velquor::ai_backend
