/*
 * Answers two catalogue commands from the runtime state. The status query fetches the list, picks
 * a model for this computer and reports on it, and each step needs the result of the one before.
 * Cancelling goes straight to the download registry.
 */
#include "modules/ai_runtime/catalogue_commands.hpp"

#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "modules/ai_runtime/model_status.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_runtime {

// The shared pointer is taken by value so that the coroutine itself keeps the state alive while it
// is suspended.
runtime::Task<types::ai::AiModelStatus> model_info(std::shared_ptr<AiRuntime> ai_runtime) {
    log::debug(kCommandsLogTarget, "[ai] model_info requested");
    std::optional<AiManifest> list;
    std::string failure;
    try {
        list = co_await fetch_manifest(*ai_runtime, false);
    } catch (const std::exception& e) {
        // Only the text is kept, so the caller gets a plain Error whatever type the fetch threw.
        failure = e.what();
    }
    if (!list) {
        log::warn(kCommandsLogTarget, "[ai] model_info: no manifest ({})", failure);
        throw Error(failure);
    }
    const ai_backend::ModelChoice chosen = choose_model(*ai_runtime, *list);
    if (!chosen) throw Error(std::string(kNoModelHere));
    types::ai::AiModelStatus status = model_status(*ai_runtime, list->runtime, *chosen);
    log::info(kCommandsLogTarget, "[ai] model_info: id={} ready={} partial_bytes={}", chosen->id,
              status.state == "ready", status.bytes_on_disk);
    co_return status;
}

// Returns once the flags are raised, without waiting for transfers to end; their keys stay
// registered until the guards go.
void model_cancel(const AiRuntime& ai_runtime) { cancel_all_downloads(ai_runtime); }

}  // namespace velquor::ai_runtime
