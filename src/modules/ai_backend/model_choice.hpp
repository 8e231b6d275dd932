#pragma once
// Whether this computer can run a model (and the learner's sentence when it
// cannot), and which model of the list to use.
//
//   Eligibility e = model_eligibility(entry, facts);
//   const AiModelEntry* m = pick_model(list.models, facts, selected,
//                                      [&](std::string_view id) { return model_file_exists(ai_runtime, id); });
//   ModelChoice choice = m ? ModelChoice(*m) : std::nullopt;
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ai_backend/hardware_facts.hpp"
#include "types/ai/model_entry.hpp"

namespace velquor::ai_backend {

using types::ai::AiModelEntry;

struct Eligibility {
    bool eligible = false;
    std::optional<std::string> reason;  // one of the sentences below when not eligible

    friend bool operator==(const Eligibility&, const Eligibility&) = default;
};

// Nothing (no model of the list can run here) or an independent copy of the
// chosen entry.
using ModelChoice = std::optional<AiModelEntry>;

// Whether the model's file is installed, by model id.
using ModelFilePresent = std::function<bool(std::string_view model_id)>;

// The first test that decides, in this order:
//   role not "primary"           "This model is not one the assistant can run."
//   platform not listed          "Not available on this type of computer."
//   rank 0                       eligible, no further tests
//   too little memory            "Needs {} GB of memory. This computer has {} GB."
//   needs the card, failed there "Could not run on this computer's graphics card."
//   needs the card, too slow     "Needs a faster graphics card than this computer has."
//   needs the card, not probed   "Offered once the assistant has checked this computer's graphics card."
//   processor, too few cores     "Needs {} processor cores to answer at a usable speed. This computer has {}."
Eligibility model_eligibility(const AiModelEntry& model, const HardwareFacts& facts);

// The eligible entries in list order (pointers into `models`).
std::vector<const AiModelEntry*> collect_eligible_models(const std::vector<AiModelEntry>& models,
                                                         const HardwareFacts& facts);

// The eligible selected model when its file is present; else the installed
// eligible model with the largest (rank, bytes), later in the list on a tie;
// else the eligible model with the smallest (rank, bytes), earlier on a tie.
// Null when no model is eligible.
const AiModelEntry* pick_model(const std::vector<AiModelEntry>& models, const HardwareFacts& facts,
                               const std::optional<std::string>& selected_id, const ModelFilePresent& file_present);

}  // namespace velquor::ai_backend
