/*
 * Decides whether one AI model can be offered on a computer and, if not, gives the sentence that
 * says why. The tests run in a fixed order and the first to fail supplies the reason: role,
 * platform, memory, then either the graphics card or the processor count. The list function
 * applies the same decision to each entry and keeps the list's order.
 */
#include <algorithm>

#include <fmt/format.h>

#include "modules/ai_backend/model_choice.hpp"

namespace velquor::ai_backend {
namespace {

Eligibility refuse(std::string reason) { return {false, std::move(reason)}; }

// Memory in whole GB, an exact half going to the even neighbour (7.8125 -> 8,
// 2.5 -> 2, 3.5 -> 4).
std::string gigabytes(std::uint64_t mb) { return fmt::format("{:.0f}", static_cast<double>(mb) / 1024.0); }

}  // namespace

Eligibility model_eligibility(const AiModelEntry& model, const HardwareFacts& facts) {
    if (model.role != types::ai::default_model_role()) {
        return refuse("This model is not one the assistant can run.");
    }
    if (!model.platforms.empty() &&
        std::find(model.platforms.begin(), model.platforms.end(), facts.platform) == model.platforms.end()) {
        return refuse("Not available on this type of computer.");
    }
    // Rank 0 passes before the memory, card and processor tests, so only its role or platform can
    // refuse it.
    if (model.rank == 0) return {true, std::nullopt};
    if (facts.total_ram_mb < model.min_ram_mb) {
        return refuse(fmt::format("Needs {} GB of memory. This computer has {} GB.", gigabytes(model.min_ram_mb),
                                  gigabytes(facts.total_ram_mb)));
    }
    if (model.gpu_required) {
        // A recorded failure is looked at before the probe flag, so it gives its own reason even
        // while gpu_probed is false.
        if (std::find(facts.gpu_failed_ids.begin(), facts.gpu_failed_ids.end(), model.id) != facts.gpu_failed_ids.end()) {
            return refuse("Could not run on this computer's graphics card.");
        }
        if (!facts.gpu_probed) return refuse("Offered once the assistant has checked this computer's graphics card.");
        // The expected speed is the rate divided by the model's size: a rate of 40e9 and 4e9 bytes
        // give 10, which passes a minimum of 10 and fails one of 12. The lower bound of 1 avoids
        // dividing by zero.
        const double expected = facts.gpu_rate / static_cast<double>(std::max<std::uint64_t>(model.bytes, 1));
        if (model.min_tok_per_sec > expected) return refuse("Needs a faster graphics card than this computer has.");
        // Returning here means the processor count is not tested for a model that needs the card.
        return {true, std::nullopt};
    }
    if (facts.cpu_count < model.min_cpu_count) {
        return refuse(fmt::format("Needs {} processor cores to answer at a usable speed. This computer has {}.",
                                  model.min_cpu_count, facts.cpu_count));
    }
    return {true, std::nullopt};
}

std::vector<const AiModelEntry*> collect_eligible_models(const std::vector<AiModelEntry>& models,
                                                         const HardwareFacts& facts) {
    std::vector<const AiModelEntry*> eligible;
    for (const AiModelEntry& m : models) {
        // The pointers refer to the caller's vector, which must outlive them and must not
        // reallocate meanwhile.
        if (model_eligibility(m, facts).eligible) eligible.push_back(&m);
    }
    return eligible;
}

}  // namespace velquor::ai_backend
