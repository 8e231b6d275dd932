/*
 * Carries out the model commands by bringing together the download list, the files on disk and the
 * model server. Downloading forces a fresh fetch of the list, while listing, removing and
 * selecting accept a cached one. Selecting checks the model first and then switches: the choice is
 * saved, the server restarted, and the old choice restored if the start fails. Refusals come out
 * as thrown errors, and files that a running server uses are replaced only after it has been asked
 * to stop.
 */
#include "modules/ai_runtime/model_commands.hpp"

#include <algorithm>

#include "modules/ai_backend/capability_report.hpp"
#include "modules/ai_backend/verdict_cache.hpp"
#include "modules/ai_runtime/catalogue_commands.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/model_install.hpp"
#include "modules/ai_runtime/model_status.hpp"
#include "modules/ai_runtime/runtime_install.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "platform/system_facts.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_runtime {
namespace {

constexpr std::string_view kServerLogTarget = "app_lib::modules::ai_server";
// 8 × 1024 × 1024 bytes: how far a model's listed size may differ from the size the user accepted.
constexpr std::uint64_t kSizeSlack = 8'388'608;

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    // symlink_status does not follow links, so a link is not a regular file here. A missing path
    // gives another type and so false, with no exception.
    return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::regular;
}

}  // namespace

// The runtime is taken as a shared pointer by value so that it stays alive while this coroutine is
// suspended. The other commands do the same.
runtime::Task<types::ai::AiModelList> models_list(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server) {
    const AiManifest list = co_await fetch_manifest(*ai_runtime, false);
    const ai_backend::HardwareFacts facts = gather_facts(*ai_runtime, list);
    types::ai::AiModelList out;
    out.models = collect_model_list(*ai_runtime, list, platform_key(), facts);
    std::stable_sort(out.models.begin(), out.models.end(), [](const auto& a, const auto& b) {
        // A lower rank comes first whatever the size; within one rank the smaller model comes
        // first. The sort is stable, so full ties keep the order they were collected in.
        return a.rank != b.rank ? a.rank < b.rank : a.status.bytes < b.status.bytes;
    });
    const types::ai::AiServerStatus status = co_await server.status();
    // The active and the running model are separate answers: the first is the current choice, the
    // second what the server reports. Either can be absent.
    if (const ai_backend::ModelChoice chosen = choose_model(*ai_runtime, list)) out.active_id = chosen->id;
    if (status.running) out.running_id = status.model_id;
    co_return out;
}

runtime::Task<void> model_remove(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server, std::string model_id) {
    const types::ai::AiServerStatus status = co_await server.status();
    // The two refusals that need no list come first, so they are given even when no list can be
    // fetched.
    if (status.running && status.model_id == model_id) throw Error("Switch to another model before removing this one.");
    if (is_downloading(*ai_runtime, model_id)) throw Error("Cancel the download before removing this model.");
    const AiManifest list = co_await fetch_manifest(*ai_runtime, false);
    // Besides refusing unknown models, this keeps arbitrary text out of the file paths built from
    // the id: ids in a verified list have passed is_safe_name.
    const bool known = std::any_of(list.models.begin(), list.models.end(),
                                   [&model_id](const AiModelEntry& m) { return m.id == model_id; });
    if (!known) throw Error("That model is not one the assistant knows.");
    remove_model_files(*ai_runtime, model_id);
    // Reached only when the files are gone; if removing them throws, the verdict stays.
    ai_backend::remove_backend_verdict(ai_runtime->ai_dir, model_id);
}

runtime::Task<types::ai::AiModelStatus> model_download(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server,
                                                       std::uint64_t accepted_bytes,
                                                       std::optional<std::string> model_id) {
    // Read before the first wait and handed to both installs, so a cancel that moves the counter
    // during the list fetch still differs from this value.
    const std::uint64_t snapshot = ai_runtime->cancel_counter->load();
    // Forced, so a cached list is used only if the network fetch fails.
    const AiManifest list = co_await fetch_manifest(*ai_runtime, true);
    const std::string key = platform_key();

    AiModelEntry entry;
    if (!model_id) {
        ai_backend::ModelChoice chosen = choose_model(*ai_runtime, list);
        if (!chosen) throw Error(std::string(kNoModelHere));
        entry = std::move(*chosen);
    } else {
        ModelCheck check = check_model_choice(*ai_runtime, list, *model_id);
        if (!check.entry) throw Error(check.refusal);
        entry = std::move(*check.entry);
        // The learner's current model stays the assistant's model while another downloads.
        if (!read_selected_model(*ai_runtime)) {
            // Saves the model in use now, before the new file arrives. Failing to save it is only
            // logged, and the download goes on.
            if (const ai_backend::ModelChoice current = choose_model(*ai_runtime, list)) {
                try {
                    write_selected_model(*ai_runtime, current->id);
                } catch (const std::exception& e) {
                    log::warn(kCommandsLogTarget, "[ai] could not save the current model choice ({})", e.what());
                }
            }
        }
    }

    // Zero means the caller gave no size, and the comparison is skipped.
    if (accepted_bytes != 0) {
        // Subtracts the smaller from the larger because the values are unsigned. Accepting
        // 5,000,000,000 bytes when the list says 5,008,000,000 gives 8,000,000, which is within
        // the slack; a listed 5,009,000,000 is refused.
        const std::uint64_t diff = accepted_bytes > entry.bytes ? accepted_bytes - entry.bytes : entry.bytes - accepted_bytes;
        if (diff > kSizeSlack) throw Error("The download size changed. Please reopen the assistant and try again.");
    }

    const auto platform = list.runtime.backends.find(key);
    if (platform == list.runtime.backends.end() || platform->second.empty())
        throw Error("No assistant runtime is published for this computer.");
    const auto cpu = platform->second.find("cpu");
    if (cpu == platform->second.end()) throw Error("No usable assistant runtime for this computer.");
    const types::ai::AiRuntimeAsset asset = cpu->second;

    // A runtime file that is present but does not count as installed is about to be replaced, so a
    // server running on it must stop first. On a first install there is no file and nothing to
    // stop.
    if (is_file(runtime_file_path(*ai_runtime, list.runtime.build, "cpu", asset.exe)) &&
        !runtime_installed(*ai_runtime, list.runtime.build, "cpu", asset.exe, asset.sha256)) {
        const types::ai::AiServerStatus status = co_await server.status();
        if (status.running && status.backend == "cpu") co_await server.stop("replacing the runtime with its new version");
    }
    co_await ensure_runtime_installed(*ai_runtime, snapshot, list.runtime.build, "cpu", asset);

    // Handed to the model install as a hook. It asks for the server's status when it runs, not
    // now, because the user may switch models during a long download. The id and the server handle
    // are copied into it.
    BeforeReplace before = [server, id = entry.id]() -> runtime::Task<void> {
        const types::ai::AiServerStatus status = co_await server.status();
        if (status.running && status.model_id == id) co_await server.stop("replacing the model with its new version");
    };
    co_await install_model_file(*ai_runtime, entry, snapshot, std::move(before));
    co_return model_status(*ai_runtime, list.runtime, entry);
}

runtime::Task<types::ai::AiServerStatus> switch_model(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server,
                                                      std::string model_id) {
    // Has to be read before the next line overwrites it; it is empty when no choice was ever
    // saved.
    const std::optional<std::string> previous = read_selected_model(*ai_runtime);
    write_selected_model(*ai_runtime, model_id);
    co_await server.stop("switching model");
    // The failure is carried out of the handlers because C++ does not allow co_await inside a
    // catch block, and the way back has to wait for the server.
    std::exception_ptr first;
    std::string first_message;
    try {
        co_return co_await server.ensure(true);
    } catch (const Error& e) {
        first = std::current_exception();
        first_message = e.context();
    } catch (const std::exception& e) {
        first = std::current_exception();
        first_message = e.what();
    }
    log::warn(kServerLogTarget, "[ai] could not start {} ({}); switching back", model_id, first_message);
    try {
        // An empty previous choice deletes the saved file. The choice in memory changes before the
        // file does, so even if this throws, read_selected_model already returns the old one.
        write_selected_model(*ai_runtime, previous);
    } catch (const std::exception& e) {
        log::warn(kServerLogTarget, "[ai] could not save the restored model choice ({})", e.what());
    }
    // If the old model does not start either, that error leaves from here and the message below is
    // not reached. If it does start, the command still throws, so the caller learns that the
    // requested model is not running.
    co_await server.ensure(true);
    throw Error("That model could not start, so the assistant went back to the one you had. " + first_message);
}

runtime::Task<types::ai::AiServerStatus> model_select(std::shared_ptr<AiRuntime> ai_runtime, ServerControl server,
                                                      std::string model_id) {
    const AiManifest list = co_await fetch_manifest(*ai_runtime, false);
    const ModelCheck check = check_model_choice(*ai_runtime, list, model_id);
    if (!check.entry) throw Error(check.refusal);
    // Only asks whether the file is there; its digest is not compared at this point.
    if (!model_file_exists(*ai_runtime, check.entry->id)) throw Error("Download this model before switching to it.");
    log::info(kCommandsLogTarget, "[ai] switching to {}", check.entry->id);
    co_return co_await switch_model(std::move(ai_runtime), std::move(server), check.entry->id);
}

types::ai::CapabilityReport capability(const AiRuntime& ai_runtime) {
    const platform::MemoryAndCores machine = platform::probe_memory_and_cores();
    // A free-space function in the settings takes the place of the platform's own. An unknown
    // amount is reported as 0, and 10,737,418,240 bytes become 10,240 MB.
    const auto free = ai_runtime.settings.free_space ? ai_runtime.settings.free_space(ai_runtime.ai_dir) : platform::free_space_bytes(ai_runtime.ai_dir);
    return ai_backend::capability_report(platform_key(), machine.total_memory_mb, machine.logical_cores,
                                         free.value_or(0) / 1'048'576, ai_backend::runtime_libraries_present());
}

}  // namespace velquor::ai_runtime
