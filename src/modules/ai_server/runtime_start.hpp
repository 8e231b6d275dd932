#pragma once
// The launch step of a start: the runtime archive installed (or, while it
// cannot be fetched, an installed copy used instead), then the server
// started, once more on a new port when it exited at once.
#include <filesystem>
#include <optional>
#include <string>

#include "modules/ai_server/server_launch.hpp"
#include "types/ai/manifest.hpp"

namespace velquor::ai_server {

struct StartRequest {
    std::string build;
    std::filesystem::path model_path;
    std::string backend;
    std::optional<types::ai::AiServerTuning> tuning;
    ServerSizing sizing;
    types::ai::AiRuntimeAsset asset;
};

runtime::Task<SpawnedServer> start_runtime_with_fallbacks(AiServer& server, StartRequest request);

}  // namespace velquor::ai_server
