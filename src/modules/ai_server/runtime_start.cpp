/*
 * Gets a runtime executable and starts the model server with it, with a second chance at both
 * steps. The install runs first and yields the path; an install error may be set aside while a
 * copy already on disk is tried. That error is kept through the launch, because it decides which
 * failure the caller sees at the end. Errors are carried out of their handlers in variables, since
 * a coroutine cannot await inside a catch block.
 */
#include "modules/ai_server/runtime_start.hpp"

#include <exception>
#include <utility>

#include "modules/ai_runtime/download_failure.hpp"
#include "modules/ai_runtime/runtime_install.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "modules/ai_server/server_start.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_server {
namespace fs = std::filesystem;

namespace {

// spawn_model_server() takes the request's parts by value and makes a new key on each call, so a
// second launch starts from the same unchanged request.
runtime::Task<SpawnedServer> launch(AiServer& server, const fs::path& exe, const StartRequest& request) {
    SpawnedServer spawned = co_await spawn_model_server(server.rt, exe, request.model_path, request.backend,
                                                        request.tuning, request.sizing, server.settings.launch,
                                                        server.settings.clock);
    co_return spawned;
}

// The first launch, and a second one on a new port when the first exited at once.
runtime::Task<SpawnedServer> launch_with_retry(AiServer& server, const fs::path& exe, const StartRequest& request) {
    // Filled only by ExitedEarly; an exception of another kind leaves from the first launch
    // without a retry.
    std::string first_error;
    try {
        SpawnedServer spawned = co_await launch(server, exe, request);
        co_return spawned;
    } catch (const ExitedEarly& e) {
        first_error = e.context();
    }
    log::warn(kLogTarget, "[ai] the runtime exited at once ({}); starting it again on a new port", first_error);
    // Not guarded: whatever this launch throws goes to the caller, a second ExitedEarly included,
    // so there are at most two launches for each executable.
    SpawnedServer spawned = co_await launch(server, exe, request);
    co_return spawned;
}

}  // namespace

runtime::Task<SpawnedServer> start_runtime_with_fallbacks(AiServer& server, StartRequest request) {
    ai_runtime::AiRuntime& ai_runtime = *server.ai_runtime;
    fs::path exe;
    // Doubles as a flag: still set at the launch, it means that exe is a copy found on disk, not
    // the result of the install.
    std::exception_ptr pending_install_error;
    try {
        exe = co_await ai_runtime::ensure_runtime_installed(ai_runtime, std::nullopt, request.build, request.backend,
                                                            request.asset);
    } catch (...) {
        pending_install_error = std::current_exception();
    }
    if (pending_install_error) {
        if (!ai_runtime::is_already_in_progress(pending_install_error)) std::rethrow_exception(pending_install_error);
        const std::string why = outermost_message(pending_install_error);
        // The requested build is looked for first, and another build for the same backend only
        // when it is absent. With neither on disk, the install error goes to the caller.
        if (auto installed = ai_runtime::read_runtime_marker(ai_runtime.runtime_dir, request.build, request.backend)) {
            log::warn(kLogTarget, "[ai] the new {} runtime is unavailable ({}); running the installed copy",
                      request.build, why);
            exe = std::move(*installed);
        } else if (auto other = ai_runtime::find_fallback_runtime(ai_runtime.runtime_dir, request.backend, request.build)) {
            log::warn(kLogTarget, "[ai] runtime {} unavailable ({}); running the installed build {}", request.build,
                      why, other->first);
            exe = std::move(other->second);
        } else {
            std::rethrow_exception(pending_install_error);
        }
    }
    std::exception_ptr launch_error;
    try {
        SpawnedServer spawned = co_await launch_with_retry(server, exe, request);
        co_return spawned;
    } catch (...) {
        launch_error = std::current_exception();
    }
    // The launch error is only logged here; the caller gets the install error, which is why the
    // older copy was run at all.
    if (pending_install_error) {
        log::warn(kLogTarget, "[ai] the installed older runtime did not start either ({})", outermost_message(launch_error));
        std::rethrow_exception(pending_install_error);
    }
    std::rethrow_exception(launch_error);
}

}  // namespace velquor::ai_server
