/*
 * Reads the download list's text through the field lists of its records.
 */
#include "types/ai/manifest.hpp"

namespace velquor::types::ai {

AiManifest read_manifest(std::string_view text) { return json::read_text<AiManifest>(text); }

}  // namespace velquor::types::ai
