/*
 * Works out what can be told about the listed models: their state on disk, the bytes still to
 * fetch, and which one this computer would use. model_status combines file checks, active
 * downloads and runtime sizes into one record, and collect_model_list adds the eligibility verdict
 * to it for each model it offers. check_model_choice and choose_model both get their hardware
 * facts through gather_facts, so they judge by the same build. Nothing here downloads or deletes.
 */
#include "modules/ai_runtime/model_status.hpp"

#include <algorithm>
#include <limits>

#include "modules/ai_backend/verdict_cache.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "platform/system_facts.hpp"

namespace velquor::ai_runtime {
namespace {

// A quarter of the size, but at least 64 MiB: 1000 MiB gives 250 MiB, while 100 MiB gives 64 MiB
// instead of 25.
std::uint64_t margin(std::uint64_t x) { return std::max<std::uint64_t>(x / 4, 64ull << 20); }

// Comparing with max - b keeps the test itself from wrapping; a sum that does not fit becomes the
// maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The test for zero protects the division; a product that does not fit becomes the maximum.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// The pointer refers into the catalogue and is valid only as long as the catalogue is; null means
// that this platform has no backends listed.
const types::ai::BackendAssets* platform_assets(const types::ai::AiRuntimeManifest& catalogue) {
    const auto it = catalogue.backends.find(platform_key());
    return it == catalogue.backends.end() ? nullptr : &it->second;
}

}  // namespace

std::uint64_t runtime_bytes_needed(const AiRuntime& ai_runtime, const types::ai::AiRuntimeManifest& catalogue,
                                   std::string_view backend) {
    const auto* assets = platform_assets(catalogue);
    if (!assets) return 0;
    const auto it = assets->find(std::string(backend));
    if (it == assets->end()) return 0;
    if (runtime_installed(ai_runtime, catalogue.build, backend, it->second.exe, it->second.sha256)) return 0;
    return it->second.bytes;
}

AiModelStatus model_status(const AiRuntime& ai_runtime, const types::ai::AiRuntimeManifest& catalogue, const AiModelEntry& model) {
    AiModelStatus s;
    s.id = model.id;
    s.bytes = model.bytes;
    const bool installed = model_installed(ai_runtime, model);
    // A file that fails the installed check still counts as present, which is how a re-published
    // model stays usable and is flagged below as having an update.
    const bool present = installed || model_file_exists(ai_runtime, model.id);
    const std::uint64_t partial = partial_download_bytes(ai_runtime, model);
    s.runtime_bytes = runtime_bytes_needed(ai_runtime, catalogue, "cpu");

    const auto machine = platform::probe_memory_and_cores();
    // Dividing by 524288 gives twice the model's size in MiB. A 2 GiB model gives 4096 + 4096 =
    // 8192 MB; a 1 GiB model gives 2048, is raised to 3904, and needs 8000 MB.
    const std::uint64_t wanted_mb = std::max<std::uint64_t>(model.bytes / 524288, 3904) + 4096;
    // The Vulkan runtime is counted only when memory suffices, the loader is present and no
    // verdict is stored for this build and model.
    if (machine.total_memory_mb >= wanted_mb && platform::vulkan_loader_present() &&
        !ai_backend::load_backend_verdict(ai_runtime.ai_dir, catalogue.build, model.id)) {
        s.gpu_runtime_bytes = runtime_bytes_needed(ai_runtime, catalogue, "vulkan");
    }

    if (!installed) {
        // A part file larger than the listed size would wrap the unsigned subtraction, so the
        // remainder stops at 0.
        const std::uint64_t remaining = model.bytes > partial ? model.bytes - partial : 0;
        // The margin comes from the full model size, not from the remainder: 1000 MiB with 400 MiB
        // already fetched needs 600 + 250 = 850 MiB.
        std::uint64_t need = saturating_add(remaining, margin(model.bytes));
        if (s.runtime_bytes > 0) {
            // Three times the download is the same allowance ensure_runtime_installed checks for.
            // A 100 MiB runtime adds 300 + 75 = 375 MiB.
            const std::uint64_t y = saturating_mul(3, s.runtime_bytes);
            need = saturating_add(need, saturating_add(y, margin(y)));
        }
        s.required_disk_bytes = need;
    }

    // The order decides the state: a present file is "ready" even while its newer version
    // downloads, and a running download comes before "paused", since both can have a part file.
    if (present) {
        s.state = "ready";
        s.bytes_on_disk = model.bytes;
        s.path = model_file_path(ai_runtime, model.id).string();
    } else if (is_downloading(ai_runtime, model.id) || (s.runtime_bytes > 0 && runtime_download_active(ai_runtime))) {
        s.state = "downloading";
        s.bytes_on_disk = partial;
    } else if (partial > 0) {
        s.state = "paused";
        s.bytes_on_disk = partial;
    } else {
        s.state = "absent";
    }
    s.update_available = present && !installed;
    return s;
}

std::vector<AiModelListEntry> collect_model_list(const AiRuntime& ai_runtime, const types::ai::AiManifest& list,
                                                 std::string_view platform, const ai_backend::HardwareFacts& facts) {
    std::vector<AiModelListEntry> out;
    for (const auto& model : list.models) {
        if (model.role != "primary") continue;
        if (!model.platforms.empty() &&
            std::find(model.platforms.begin(), model.platforms.end(), platform) == model.platforms.end())
            continue;
        // An ineligible model is still listed, with its reason, so the learner can see why it
        // cannot be chosen.
        const ai_backend::Eligibility e = ai_backend::model_eligibility(model, facts);
        AiModelListEntry entry;
        entry.status = model_status(ai_runtime, list.runtime, model);
        entry.name = model.display_name.value_or(model.id);
        entry.description = model.description;
        entry.rank = model.rank;
        entry.eligible = e.eligible;
        entry.reason = e.reason;
        out.push_back(std::move(entry));
    }
    return out;
}

ModelCheck check_model_choice(const AiRuntime& ai_runtime, const types::ai::AiManifest& list, std::string_view model_id) {
    // An unknown id is refused before the hardware facts are gathered.
    const auto it = std::find_if(list.models.begin(), list.models.end(),
                                 [model_id](const AiModelEntry& m) { return m.id == model_id; });
    if (it == list.models.end()) return {std::nullopt, "That model is not available any more."};
    const ai_backend::Eligibility e = ai_backend::model_eligibility(*it, gather_facts(ai_runtime, list));
    if (e.eligible) return {*it, {}};
    return {std::nullopt, e.reason.value_or("This computer cannot run that model.")};
}

ai_backend::HardwareFacts gather_facts(const AiRuntime& ai_runtime, const types::ai::AiManifest& list) {
    return ai_backend::gather_hardware_facts(ai_runtime.ai_dir, list.runtime.build);
}

ai_backend::ModelChoice choose_model(AiRuntime& ai_runtime, const types::ai::AiManifest& list) {
    const ai_backend::HardwareFacts facts = gather_facts(ai_runtime, list);
    const std::optional<std::string> selected = read_selected_model(ai_runtime);
    // The picked entry is a pointer into the list, so it is copied on return and the choice does
    // not depend on the list's lifetime.
    const AiModelEntry* picked = ai_backend::pick_model(
        list.models, facts, selected, [&ai_runtime](std::string_view id) { return model_file_exists(ai_runtime, id); });
    if (!picked) return std::nullopt;
    return *picked;
}

}  // namespace velquor::ai_runtime
