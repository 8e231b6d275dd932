#pragma once
// One start, run under the start lock: download list, model, sizing,
// backend verdict, runtime, launch with the graphics-card fallback, the
// record stored, "ready", and the one-time graphics-card probe.
#include "modules/ai_server/ai_server.hpp"

namespace velquor::ai_server {

runtime::Task<AiServerStatus> run_start_plan(std::shared_ptr<AiServer> server);

// Whether the computer has memory enough to probe a model of this size.
bool memory_allows_probe(std::uint64_t total_ram_mb, std::uint64_t model_bytes);

}  // namespace velquor::ai_server
