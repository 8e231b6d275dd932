/*
 * Derives the model server's settings from total memory and processor count: memory selects a row
 * of fixed sizes and sets the model budget, processors set the two thread counts.
 */
#include "modules/ai_backend/server_sizing.hpp"

#include <algorithm>
#include <cmath>

namespace velquor::ai_backend {
namespace {

struct Tier {
    std::uint64_t below_mb;
    std::string_view name;
    std::uint32_t context_size;
    std::uint32_t batch_size;
    std::optional<std::uint32_t> cache_ram_mb;
};

// The thresholds are decimal on purpose: a "4 GB" machine often reports a
// little under 4096 MB.
constexpr Tier kTiers[] = {
    {4000, "minimal", 4096, 256, 1024},
    {8000, "low", 8192, 512, 1024},
    {16000, "medium", 16384, 512, std::nullopt},
    {UINT64_MAX, "high", 16384, 1024, std::nullopt},
};

const Tier& tier_for(std::uint64_t total_ram_mb) {
    for (const Tier& t : kTiers) {
        // The limit itself belongs to the next row: 7999 MB is "low", 8000 MB is "medium".
        if (total_ram_mb < t.below_mb) return t;
    }
    return kTiers[std::size(kTiers) - 1];
}

// Three quarters of the processors, but at least 2: 8 gives 6, 6 gives 4.5 and so 5, while 0 and 1
// are raised to 2.
std::uint64_t generating_threads(std::uint64_t cpu_count) {
    // std::round takes an exact half away from zero.
    const auto x = static_cast<std::uint64_t>(std::round(static_cast<double>(cpu_count) * 0.75));
    std::uint64_t upper = cpu_count == 0 ? 0 : cpu_count - 1;
    // Keeps the upper bound from undercutting that minimum: for 2 processors it would otherwise be
    // 1.
    if (upper < 3) upper = 2;
    return x < 2 ? 2 : std::min(x, upper);
}

}  // namespace

ServerSizing server_sizing(std::uint64_t total_ram_mb, std::uint64_t cpu_count) {
    const Tier& t = tier_for(total_ram_mb);
    ServerSizing s;
    s.tier = std::string(t.name);
    s.context_size = t.context_size;
    s.batch_size = t.batch_size;
    s.threads = generating_threads(cpu_count);
    s.threads_batch = std::max<std::uint64_t>(cpu_count, 1);
    s.model_budget_mb = total_ram_mb / 2;
    s.cache_ram_mb = t.cache_ram_mb;
    return s;
}

}  // namespace velquor::ai_backend
