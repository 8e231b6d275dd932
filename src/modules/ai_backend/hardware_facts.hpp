#pragma once
// What is known about this computer when models are judged: gathered afresh
// for every judgement, never stored.
//
//   HardwareFacts facts = gather_hardware_facts(ai_dir, list.runtime.build);
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "types/ai/backend_verdict.hpp"

namespace velquor::ai_backend {

using types::ai::BackendVerdict;

// What earlier graphics-card probes of the current runtime build found.
struct GpuFacts {
    // Some verdict names a backend other than "cpu" and carries both speed fields.
    bool gpu_probed = false;
    // The largest tok_per_sec x model_bytes among those verdicts.
    double gpu_rate = 0;
    // The model of every "cpu" verdict, in folder order, repeats kept.
    std::vector<std::string> gpu_failed_ids;
};

struct HardwareFacts {
    std::string platform;  // the platform key, "linux-x64" on this build
    std::uint64_t total_ram_mb = 0;
    std::uint64_t cpu_count = 0;
    bool gpu_probed = false;
    double gpu_rate = 0;
    std::vector<std::string> gpu_failed_ids;
};

// The valid verdicts of `build` in the folder, in the order the folder lists
// them. Entries that cannot be read or parsed, or that belong to another
// build, are passed over silently; file names are not looked at.
std::vector<BackendVerdict> collect_backend_verdicts(const std::filesystem::path& backend_dir, std::string_view build);

std::vector<std::string> collect_gpu_failed_ids(const std::vector<BackendVerdict>& verdicts);

// From the "backend" folder of the AI folder; never fails (no folder: nothing probed).
GpuFacts gpu_facts_from_verdicts(const std::filesystem::path& ai_dir, std::string_view build);

// The platform key, memory and processors of this computer with the
// graphics facts of `runtime_build`.
HardwareFacts gather_hardware_facts(const std::filesystem::path& ai_dir, std::string_view runtime_build);

}  // namespace velquor::ai_backend
