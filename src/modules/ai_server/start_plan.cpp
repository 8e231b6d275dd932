/*
 * Carries one start from the model list to a registered, running server. It settles the model, the
 * sizing and the runtime backend, launches, and falls back to the processor when a graphics-card
 * start fails for a reason the processor may avoid. The process is then put into the shared state,
 * the idle watchdog started and "ready" sent, after which a probe of a graphics backend may be
 * spawned. Callers must hold the start gate, since nothing here looks for another plan in
 * progress.
 */
#include "modules/ai_server/start_plan.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "modules/ai_backend/server_sizing.hpp"
#include "modules/ai_backend/verdict_cache.hpp"
#include "modules/ai_proc/ai_proc.hpp"
#include "modules/ai_runtime/download_failure.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/model_status.hpp"
#include "modules/ai_server/gpu_probe.hpp"
#include "modules/ai_server/idle_watchdog.hpp"
#include "modules/ai_server/runtime_start.hpp"
#include "modules/ai_server/server_start.hpp"
#include "platform/system_facts.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_server {

using types::ai::AiModelEntry;
using types::ai::BackendAssets;

// A model of 3,000 MiB needs max(3904, 6000) + 4096 = 10,096 MB of memory; up to 1,952 MiB of
// model the floor of 8,000 MB applies.
bool memory_allows_probe(std::uint64_t total_ram_mb, std::uint64_t model_bytes) {
    const std::uint64_t twice_model_mb = 2 * model_bytes / 1'048'576;
    return total_ram_mb >= std::max<std::uint64_t>(3904, twice_model_mb) + 4096;
}

namespace {

std::string model_name(const AiModelEntry& entry) { return entry.display_name ? *entry.display_name : entry.id; }

// A graphics-card start that failed for a reason the processor cannot help with.
bool keeps_backend(std::exception_ptr error, const std::string& backend) {
    // A failed cpu start would only be repeated, metal is not moved to the processor, and an
    // exiting app should launch nothing more.
    if (backend == "cpu" || backend == "metal" || ai_proc::app_exiting()) return true;
    if (ai_runtime::is_already_in_progress(error)) return true;
    try {
        std::rethrow_exception(error);
    } catch (const ai_runtime::AiFailure& f) {
        using K = ai_runtime::ErrorKind;
        // These kinds concern the runtime's files and not the card, so no verdict against the card
        // is saved for them.
        return f.kind() == K::Disk || f.kind() == K::Checksum || f.kind() == K::Extract;
    } catch (const PortUnchecked&) {
        return true;  // the card was never judged, and no other runtime would fare better
    } catch (...) {
        return false;
    }
}

}  // namespace

runtime::Task<AiServerStatus> run_start_plan(std::shared_ptr<AiServer> server) {
    ai_runtime::AiRuntime& ai_runtime = *server->ai_runtime;
    emit_server_state(*server, "loading", "Getting the assistant ready...");
    if (!ai_runtime::platform_supported()) throw Error("The assistant is not available on this type of computer.");

    std::optional<types::ai::AiManifest> cached = ai_runtime::load_cached_manifest(ai_runtime);
    types::ai::AiManifest list;
    // A cached list is used as it is, so the plan waits for a fetch only without one.
    if (cached) list = std::move(*cached);
    else list = co_await ai_runtime::fetch_manifest(ai_runtime, false);

    const std::string platform = ai_runtime::platform_key();
    const platform::MemoryAndCores machine = platform::probe_memory_and_cores();
    ServerSizing sizing = ai_backend::server_sizing(machine.total_memory_mb, machine.logical_cores);

    std::optional<AiModelEntry> chosen = ai_runtime::choose_model(ai_runtime, list);
    if (!chosen) throw Error("No assistant model is available for this computer.");
    const AiModelEntry entry = std::move(*chosen);

    // A maximum of 0 sets no limit. With 8192 planned and a maximum of 4096 the server is asked
    // for 4096; this has to happen before the request copies the sizing.
    if (entry.context_max != 0 && entry.context_max < sizing.context_size) {
        log::info(kLogTarget, "[ai] clamping context {} -> {} ({} was not trained past it)", sizing.context_size,
                  entry.context_max, entry.id);
        sizing.context_size = entry.context_max;
    }

    const std::filesystem::path model_path = ai_runtime::model_file_path(ai_runtime, entry.id);
    if (!ai_runtime::model_file_exists(ai_runtime, entry.id)) throw Error("The assistant has not been downloaded yet.");

    const auto platform_assets = list.runtime.backends.find(platform);
    if (platform_assets == list.runtime.backends.end())
        throw Error("No assistant runtime is published for this computer.");
    // Refers into list, which therefore has to stay unchanged until the plan ends.
    const BackendAssets& assets = platform_assets->second;

    // A verdict found here also rules out the probe at the end of the plan.
    const std::optional<ai_backend::BackendVerdict> verdict =
        ai_backend::load_backend_verdict(ai_runtime.ai_dir, list.runtime.build, entry.id);
    const std::string wanted = backend_name_or_default(
        verdict ? std::optional<std::string>(verdict->backend) : std::nullopt, entry.gpu_required);
    ai_backend::RuntimeAssetChoice pick =
        ai_backend::pick_runtime_asset(assets, wanted, entry.gpu_required, model_name(entry));

    const std::string build = list.runtime.build;
    // Kept for a possible second launch: the processor fallback changes only the backend and the
    // asset.
    StartRequest request{build, model_path, pick.backend, entry.server, sizing, pick.asset};
    std::string backend = pick.backend;
    std::optional<SpawnedServer> spawned;
    std::exception_ptr failure;
    try {
        spawned.emplace(co_await start_runtime_with_fallbacks(*server, request));
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled outside the catch block because the fallback awaits, and C++ forbids co_await inside
    // a handler.
    if (failure) {
        if (keeps_backend(failure, backend)) std::rethrow_exception(failure);
        const std::string why = outermost_message(failure);
        try {
            // Saved so that later starts of this build and model can choose the processor without
            // failing on the card first.
            ai_backend::save_backend_verdict(
                ai_runtime.ai_dir, ai_backend::cpu_verdict(build, entry.id, "the GPU server failed to start (" + why + ")",
                                                   ai_runtime.clock()));
        } catch (...) {
            // The start goes on without the verdict.
        }
        const auto cpu = assets.find("cpu");
        if (entry.gpu_required || cpu == assets.end())
            throw Error(model_name(entry) + " could not start on this computer's graphics card.");
        log::warn(kLogTarget, "[ai] the GPU server failed to start ({}); starting on the CPU", why);
        request.backend = "cpu";
        request.asset = cpu->second;
        backend = "cpu";
        spawned.emplace(co_await start_runtime_with_fallbacks(*server, request));
    }

    // The chat plans its rounds with the context the server really serves.
    if (spawned->served_context) sizing.context_size = *spawned->served_context;
    {
        // Takes the backend that really started, so after a fallback the status says "cpu" and not
        // the first pick.
        ServerProcess process{std::move(spawned->registration), std::move(spawned->child), std::move(spawned->api_key),
                              entry.id, backend, sizing, spawned->port};
        // Stored before "ready" is sent, since the status returned below is read from this state.
        co_await server->process.put(std::move(process));
    }
    start_idle_watchdog(server);
    co_await mark_activity(*server);
    emit_server_state(*server, "ready", "The assistant is ready.");

    std::optional<std::string> candidate;
    // A server on the processor gets vulkan probed when the list offers it for this platform; one
    // running on metal gets metal itself probed.
    if (backend == "cpu" && assets.count("vulkan")) candidate = "vulkan";
    else if (backend == "metal") candidate = "metal";
    if (candidate && !verdict && memory_allows_probe(machine.total_memory_mb, entry.bytes)) {
        const auto asset = assets.find(*candidate);
        spawn_gpu_probe(server, build, entry, *candidate,
                        asset == assets.end() ? std::nullopt : std::optional(asset->second));
    }
    AiServerStatus status = co_await server_status(*server);
    co_return status;
}

}  // namespace velquor::ai_server
