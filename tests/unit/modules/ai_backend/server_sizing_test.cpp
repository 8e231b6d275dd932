/*
 * Checks the settings derived from memory and processor count, and which runtime download is
 * chosen for a model. Sizing is tested with tables that sit on both sides of each limit. The
 * runtime tests cover the wanted backend, the fallback to "cpu" and the two failure sentences.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/ai_backend/server_sizing.hpp"
#include "util/error.hpp"

namespace velquor::ai_backend {
namespace {

TEST(ServerSizing, TiersByTotalMemory) {
    struct Case {
        std::uint64_t ram;
        std::string tier;
        std::uint32_t context;
        std::uint32_t batch;
        std::optional<std::uint32_t> cache;
    };
    // Each limit belongs to the upper tier: 3999 is "minimal", 4000 is "low". From "medium"
    // upwards no cache size is set, which is an empty optional and not zero.
    const std::vector<Case> cases = {
        {0, "minimal", 4096, 256, 1024},      {3999, "minimal", 4096, 256, 1024},
        {4000, "low", 8192, 512, 1024},       {7999, "low", 8192, 512, 1024},
        {8000, "medium", 16384, 512, {}},     {15999, "medium", 16384, 512, {}},
        {16000, "high", 16384, 1024, {}},     {UINT64_MAX, "high", 16384, 1024, {}},
    };
    for (const Case& c : cases) {
        const ServerSizing s = server_sizing(c.ram, 8);
        EXPECT_EQ(s.tier, c.tier) << c.ram;
        EXPECT_EQ(s.context_size, c.context) << c.ram;
        EXPECT_EQ(s.batch_size, c.batch) << c.ram;
        EXPECT_EQ(s.cache_ram_mb, c.cache) << c.ram;
        EXPECT_EQ(s.model_budget_mb, c.ram / 2) << c.ram;
    }
    // The half is rounded down: 8001 / 2 gives 4000.
    EXPECT_EQ(server_sizing(8001, 8).model_budget_mb, 4000u);
}

TEST(ServerSizing, ThreadsRoundAndStayBelowTheProcessorCount) {
    // Threads are three quarters of the processors, halves rounded up, and at least 2: 6 gives 4.5
    // and so 5, while 3 gives 2.25 and so 2. Batch threads equal the processor count, with 1 as
    // the minimum when the count is 0.
    const std::vector<std::array<std::uint64_t, 3>> table = {
        // processors, threads, threadsBatch
        {0, 2, 1}, {1, 2, 1}, {2, 2, 2}, {3, 2, 3}, {4, 3, 4}, {6, 5, 6},
        {8, 6, 8}, {12, 9, 12}, {16, 12, 16}, {32, 24, 32}, {10, 8, 10}, {14, 11, 14},
    };
    for (const auto& [cpus, threads, batch] : table) {
        const ServerSizing s = server_sizing(16000, cpus);
        EXPECT_EQ(s.threads, threads) << cpus;
        EXPECT_EQ(s.threads_batch, batch) << cpus;
    }
}

// Returns the error text, or "(picked)" when nothing was thrown, so an unexpected success shows up
// as a mismatch.
std::string pick_error(const BackendAssets& b, std::string_view wanted, bool gpu) {
    try {
        (void)pick_runtime_asset(b, wanted, gpu, "Big Model");
    } catch (const Error& e) {
        return e.context();
    }
    return "(picked)";
}

TEST(RuntimeAsset, WantedThenCpuThenFailure) {
    const AiRuntimeAsset cpu{"https://h/cpu.tar.gz", 1, "aa", "llama-server"};
    const AiRuntimeAsset vulkan{"https://h/vk.tar.gz", 2, "bb", "llama-server"};
    const BackendAssets both{{"cpu", cpu}, {"vulkan", vulkan}};
    const BackendAssets cpu_only{{"cpu", cpu}};

    auto got = pick_runtime_asset(both, "vulkan", true, "m");
    EXPECT_EQ(got.backend, "vulkan");
    EXPECT_EQ(got.asset, vulkan);
    got = pick_runtime_asset(cpu_only, "vulkan", false, "m");
    EXPECT_EQ(got.backend, "cpu");
    EXPECT_EQ(got.asset, cpu);

    EXPECT_EQ(pick_error(cpu_only, "vulkan", true), "Big Model needs the graphics card, and no GPU runtime is available.");
    // A model that needs the card is refused when "cpu" is wanted, even though a vulkan runtime is
    // listed: only the wanted backend is considered. Likewise "metal" below does not fall back to
    // vulkan.
    EXPECT_EQ(pick_error(both, "cpu", true), "Big Model needs the graphics card, and no GPU runtime is available.");
    EXPECT_EQ(pick_error({{"vulkan", vulkan}}, "metal", false), "No usable assistant runtime for this computer.");
    EXPECT_EQ(pick_error({}, "cpu", false), "No usable assistant runtime for this computer.");
}

}  // namespace
}  // namespace velquor::ai_backend
