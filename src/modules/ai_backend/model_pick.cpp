#include <tuple>

#include "modules/ai_backend/model_choice.hpp"

namespace velquor::ai_backend {
namespace {

auto rank_and_size(const AiModelEntry& m) { return std::make_tuple(m.rank, m.bytes); }

}  // namespace

const AiModelEntry* pick_model(const std::vector<AiModelEntry>& models, const HardwareFacts& facts,
                               const std::optional<std::string>& selected_id, const ModelFilePresent& file_present) {
    const std::vector<const AiModelEntry*> eligible = collect_eligible_models(models, facts);
    if (eligible.empty()) return nullptr;

    if (selected_id) {
        for (const AiModelEntry* m : eligible) {
            if (m->id == *selected_id && file_present(m->id)) return m;
        }
    }

    // The largest installed model; on a tie the later one.
    const AiModelEntry* best_installed = nullptr;
    for (const AiModelEntry* m : eligible) {
        if (!file_present(m->id)) continue;
        if (!best_installed || rank_and_size(*m) >= rank_and_size(*best_installed)) best_installed = m;
    }
    if (best_installed) return best_installed;

    // Nothing installed: the smallest to download first; on a tie the earlier one.
    const AiModelEntry* smallest = eligible.front();
    for (const AiModelEntry* m : eligible) {
        if (rank_and_size(*m) < rank_and_size(*smallest)) smallest = m;
    }
    return smallest;
}

}  // namespace velquor::ai_backend
