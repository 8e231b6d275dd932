/*
 * Reads the verdict files of one runtime build and condenses them into graphics facts, which are
 * then joined with the machine's memory and cores. The folder is listed once per gathering, and
 * both the best rate and the failed models come from that same list.
 */
#include "modules/ai_backend/hardware_facts.hpp"

#include <system_error>

#include "modules/ai_backend/verdict_cache.hpp"
#include "platform/platform_info.hpp"
#include "platform/system_facts.hpp"
#include "util/whole_file.hpp"

namespace velquor::ai_backend {

std::vector<BackendVerdict> collect_backend_verdicts(const std::filesystem::path& backend_dir, std::string_view build) {
    std::vector<BackendVerdict> kept;
    std::error_code ec;
    std::filesystem::directory_iterator it(backend_dir, ec);
    if (ec) return kept;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // A listing that fails midway still yields the verdicts read so far.
        if (ec) break;
        const auto text = read_whole_file_text(it->path());
        if (!text) continue;
        auto verdict = parse_backend_verdict(*text);
        if (verdict && verdict->build == build) kept.push_back(std::move(*verdict));
    }
    return kept;
}

std::vector<std::string> collect_gpu_failed_ids(const std::vector<BackendVerdict>& verdicts) {
    std::vector<std::string> ids;
    for (const BackendVerdict& v : verdicts) {
        if (v.backend == "cpu") ids.push_back(v.model_id);
    }
    return ids;
}

GpuFacts gpu_facts_from_verdicts(const std::filesystem::path& ai_dir, std::string_view build) {
    const std::vector<BackendVerdict> verdicts = collect_backend_verdicts(ai_dir / "backend", build);
    GpuFacts facts;
    for (const BackendVerdict& v : verdicts) {
        // A graphics verdict lacking either figure does not count as a probe, so alone it leaves
        // gpu_probed false.
        if (v.backend == "cpu" || !v.tok_per_sec || !v.model_bytes) continue;
        // Multiplying by size makes models of different sizes comparable: 20 tokens/s at 2e9 bytes
        // gives 4e10, which loses to 10 tokens/s at 5e9 bytes, 5e10.
        const double rate = *v.tok_per_sec * static_cast<double>(*v.model_bytes);
        // The flag still tells whether an earlier rate was stored, so it must be set after this
        // test; the first rate is taken whatever its value.
        if (!facts.gpu_probed || rate > facts.gpu_rate) facts.gpu_rate = rate;
        facts.gpu_probed = true;
    }
    facts.gpu_failed_ids = collect_gpu_failed_ids(verdicts);
    return facts;
}

HardwareFacts gather_hardware_facts(const std::filesystem::path& ai_dir, std::string_view runtime_build) {
    const platform::MemoryAndCores machine = platform::probe_memory_and_cores();
    GpuFacts gpu = gpu_facts_from_verdicts(ai_dir, runtime_build);
    HardwareFacts facts;
    facts.platform = platform::current_platform().platform_id;
    facts.total_ram_mb = machine.total_memory_mb;
    facts.cpu_count = machine.logical_cores;
    facts.gpu_probed = gpu.gpu_probed;
    facts.gpu_rate = gpu.gpu_rate;
    facts.gpu_failed_ids = std::move(gpu.gpu_failed_ids);
    return facts;
}

}  // namespace velquor::ai_backend
