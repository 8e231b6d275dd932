#pragma once
// Removing the runtime builds and model files that the download list no
// longer names. Old builds go only once the current build has an installed
// runtime; model files of ids still downloading are left alone. Blocking;
// its outcome is only logged.
#include <filesystem>
#include <functional>
#include <string_view>

#include "types/ai/manifest.hpp"

namespace velquor::ai_runtime {

// True for a download key that is active now.
using ActiveDownload = std::function<bool(std::string_view key)>;

void prune_unlisted_blocking(const std::filesystem::path& runtime_dir, const std::filesystem::path& models_dir,
                             const types::ai::AiManifest& list, const ActiveDownload& active = {});

}  // namespace velquor::ai_runtime
