#pragma once
// How the model server is to be run on this computer: computed from total
// memory and processors, turned into model-server arguments when it starts,
// and reported under "sizing".
#include <cstdint>
#include <optional>
#include <string>

#include "util/json/record.hpp"

namespace velquor::types::ai {

struct ServerSizing {
    std::string tier;                           // "minimal", "low", "medium" or "high"
    std::uint32_t context_size = 0;             // tokens
    std::uint32_t batch_size = 0;
    std::uint64_t threads = 0;                  // for generating
    std::uint64_t threads_batch = 0;            // for processing the prompt
    std::uint64_t model_budget_mb = 0;          // only reported
    std::optional<std::uint32_t> cache_ram_mb;  // none: no limit

    friend bool operator==(const ServerSizing&, const ServerSizing&) = default;
};

constexpr auto json_record(json::Tag<ServerSizing>) {
    using json::field;
    using S = ServerSizing;
    return json::record("ServerSizing",
                        field("tier", &S::tier),
                        field("contextSize", &S::context_size),
                        field("batchSize", &S::batch_size),
                        field("threads", &S::threads),
                        field("threadsBatch", &S::threads_batch),
                        field("modelBudgetMb", &S::model_budget_mb),
                        field("cacheRamMb", &S::cache_ram_mb).or_default().omit_when_none());
}

}  // namespace velquor::types::ai
