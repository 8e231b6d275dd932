/*
 * Checks a model's server tuning and turns it into command-line arguments. Both jobs walk one
 * table of bounds, so a row added there is range-checked and passed on alike, in table order.
 * Neither calls the other: an out-of-range value still becomes an argument unless the caller
 * validates first.
 */
#include "types/ai/server_tuning.hpp"

#include <string_view>

#include "util/json/writer.hpp"

namespace velquor::types::ai {
namespace {

// Both ends are inclusive. The member pointer lets one loop read any 32-bit setting; `reasoning`
// is text and is handled apart.
struct Bound {
    std::string_view key;
    std::optional<std::uint32_t> AiServerTuning::*member;
    std::uint32_t low;
    std::uint32_t high;
    std::string_view flag;
};

// Validation order and argument order are the same.
constexpr Bound kBounds[] = {
    {"ubatchSize", &AiServerTuning::ubatch_size, 32, 4096, "-ub"},
    {"ctxCheckpoints", &AiServerTuning::ctx_checkpoints, 0, 64, "--ctx-checkpoints"},
    {"checkpointMinStep", &AiServerTuning::checkpoint_min_step, 0, 65536, "--checkpoint-min-step"},
    {"cacheRamMb", &AiServerTuning::cache_ram_mb, 0, 65536, "--cache-ram"},
};

bool accepted_reasoning(std::string_view r) { return r == "on" || r == "off" || r == "auto"; }

}  // namespace

std::optional<std::string> validate_tuning(const AiServerTuning& tuning) {
    if (tuning.reasoning && !accepted_reasoning(*tuning.reasoning)) {
        std::string message = "reasoning must be on, off or auto, not ";
        json::append_string(message, *tuning.reasoning);
        return message;
    }
    for (const Bound& b : kBounds) {
        const auto& v = tuning.*(b.member);
        // An absent setting passes. For "ubatchSize", 31 is refused, while 32 and 4096 pass.
        if (v && (*v < b.low || *v > b.high)) {
            return std::string(b.key) + " " + std::to_string(*v) + " is outside " + std::to_string(b.low) + "-" +
                   std::to_string(b.high);
        }
    }
    return std::nullopt;
}

std::vector<std::string> tuning_server_args(const AiServerTuning& tuning) {
    std::vector<std::string> args;
    if (tuning.reasoning) {
        args.emplace_back("--reasoning");
        args.push_back(*tuning.reasoning);
    }
    for (const Bound& b : kBounds) {
        // Tests whether the setting is present, not whether it is nonzero.
        if (const auto& v = tuning.*(b.member)) {
            args.emplace_back(b.flag);
            args.push_back(std::to_string(*v));
        }
    }
    return args;
}

}  // namespace velquor::types::ai
