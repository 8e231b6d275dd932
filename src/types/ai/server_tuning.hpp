#pragma once
// The model-server settings that the download list prescribes for one model
// (the optional `server` of a model entry), the rules a tuning must meet, and
// the model-server arguments it becomes.
//
//   auto t = json::read_text<AiServerTuning>(R"({"reasoning":"auto","cacheRamMb":0})");
//   if (auto bad = validate_tuning(t)) reject(*bad);   // "ubatchSize 16 is outside 32-4096"
//   args += tuning_server_args(t);                     // "--reasoning" "auto" "--cache-ram" "0"
//
// An absent field is not passed, so the model server keeps its own default;
// a present 0 is passed like any other value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json/record.hpp"

namespace velquor::types::ai {

struct AiServerTuning {
    std::optional<std::string> reasoning;              // "--reasoning": on, off or auto
    std::optional<std::uint32_t> ubatch_size;          // "-ub": 32 to 4096
    std::optional<std::uint32_t> ctx_checkpoints;      // "--ctx-checkpoints": 0 to 64
    std::optional<std::uint32_t> checkpoint_min_step;  // "--checkpoint-min-step": 0 to 65536
    std::optional<std::uint32_t> cache_ram_mb;         // "--cache-ram": 0 to 65536

    friend bool operator==(const AiServerTuning&, const AiServerTuning&) = default;
};

// Every field may be left out, from an object or from the end of an array;
// null reads as absent. Ranges and words are judged by validate_tuning only.
constexpr auto json_record(json::Tag<AiServerTuning>) {
    using json::field;
    return json::record("AiServerTuning",
                        field("reasoning", &AiServerTuning::reasoning).or_default(),
                        field("ubatchSize", &AiServerTuning::ubatch_size).or_default(),
                        field("ctxCheckpoints", &AiServerTuning::ctx_checkpoints).or_default(),
                        field("checkpointMinStep", &AiServerTuning::checkpoint_min_step).or_default(),
                        field("cacheRamMb", &AiServerTuning::cache_ram_mb).or_default());
}

// Nothing when the tuning is acceptable, else the text of its first fault:
// "reasoning must be on, off or auto, not \"On\"" or
// "{key} {value} is outside {low}-{high}".
std::optional<std::string> validate_tuning(const AiServerTuning& tuning);

// The arguments in fixed order (reasoning, -ub, --ctx-checkpoints,
// --checkpoint-min-step, --cache-ram), each flag and value separate.
// Does not validate.
std::vector<std::string> tuning_server_args(const AiServerTuning& tuning);

}  // namespace velquor::types::ai
