#include "modules/ai_runtime/prune.hpp"

namespace velquor::ai_runtime {

void prune_unlisted_blocking(const std::filesystem::path&, const std::filesystem::path&, const types::ai::AiManifest&) {}

}  // namespace velquor::ai_runtime
