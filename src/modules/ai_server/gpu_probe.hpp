#pragma once
// The one-time graphics-card probe: a short-lived second model server on
// the graphics runtime answers one chat question and one counting run; the
// verdict it leaves in "backend/<model id>.json" decides later starts.
//
//   spawn_gpu_probe(server, build, entry, "vulkan", asset);   // at most one at a time
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/ai_server/ai_server.hpp"
#include "types/ai/backend_verdict.hpp"
#include "types/ai/manifest.hpp"

namespace velquor::ai_server {

struct GpuProbeJob {
    std::string build;
    std::string model_id;
    types::ai::AiRuntimeAsset asset;
    std::vector<std::string> extra_args;
    std::shared_ptr<AiServer> server;
    std::string backend;  // "vulkan" or "metal"
    std::uint64_t model_bytes = 0;
};

// An error text, or the reply and the measured tokens per second.
struct ProbeOutcome {
    std::optional<std::string> error;
    std::string reply;
    double tok_per_sec = 0;
    // The port's listener was not the probe server, or who holds the
    // probe's connections could not be told: the card was not judged, so no
    // verdict follows.
    bool no_verdict = false;
};

// Starts the probe task unless the asset is incomplete or a probe runs.
void spawn_gpu_probe(const std::shared_ptr<AiServer>& server, std::string build, types::ai::AiModelEntry entry,
                     std::string backend, std::optional<types::ai::AiRuntimeAsset> asset);

runtime::Task<void> probe_gpu_backend(GpuProbeJob job);

// Starts the probe server, waits for it, asks, measures, stops it. The
// server binds a free port itself, learned from its own listening socket.
// The key is sent only once the port's listener is the probe server's own.
// The health limit is measured on `clock` (the server's; must be set).
runtime::Task<ProbeOutcome> probe_backend(runtime::Runtime& rt, std::filesystem::path exe, std::filesystem::path model,
                                          std::string key, std::vector<std::string> extra_args, ProbeTimings timings,
                                          std::shared_ptr<const Clock> clock);

// Tokens per second of a 64-token counting run of the server process `pid`
// (sent only to its own socket); 0.0 on any problem, nothing when who holds
// the connection could not be told (nothing was sent). Blocking.
std::optional<double> measure_generation_speed(std::uint16_t port, pid_t pid, const std::string& key,
                                               std::chrono::milliseconds limit);

// The verdict an outcome gives.
types::ai::BackendVerdict probe_verdict(const GpuProbeJob& job, const ProbeOutcome& outcome, const Clock& clock);

}  // namespace velquor::ai_server
