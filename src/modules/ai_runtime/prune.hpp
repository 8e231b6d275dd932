#pragma once
// Removing the runtime builds and model files that the download list no
// longer names. Blocking; its outcome is only logged.
#include <filesystem>

#include "types/ai/manifest.hpp"

namespace velquor::ai_runtime {

void prune_unlisted_blocking(const std::filesystem::path& runtime_dir, const std::filesystem::path& models_dir,
                             const types::ai::AiManifest& list);

}  // namespace velquor::ai_runtime
