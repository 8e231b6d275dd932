/*
 * Builds the server state and holds its small helpers for marking activity, naming the backend and
 * announcing state changes. init_ai_server completes the settings and hands over the app's event
 * sink and runtime; emit_server_state later sends through that sink, or does nothing when there is
 * none.
 */
#include <utility>

#include "modules/ai_server/ai_server.hpp"
#include "runtime/runtime.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"

namespace velquor::ai_server {

std::shared_ptr<AiServer> init_ai_server(const shell::AppHandle& app, std::shared_ptr<ai_runtime::AiRuntime> ai_runtime,
                                         AiServerSettings settings) {
    // Must come before the construction, because AiServer's constructor reads this clock for the
    // first activity time.
    if (!settings.clock) settings.clock = app.clock();
    // The sink, not the handle: the state table holds this state.
    return std::make_shared<AiServer>(app.event_sink(), app.runtime(), std::move(ai_runtime),
                                      std::move(settings));
}

runtime::Task<void> mark_activity(AiServer& server) { co_await server.activity.mark(server.clock()); }

std::string backend_name_or_default(const std::optional<std::string>& name, bool gpu_required) {
    if (name) return *name;
    return gpu_required ? "vulkan" : "cpu";
}

void emit_server_state(const AiServer& server, std::string_view state, std::string_view message) {
    if (!server.events) return;
    // Building the JSON is inside the try as well, so a failure there cannot disturb the caller's
    // start or stop either.
    try {
        json::Object payload;
        payload.insert_or_assign("state", json::Value(state));
        payload.insert_or_assign("message", json::Value(message));
        server.events->emit("ai:server:state", json::write(json::Value(std::move(payload))));
    } catch (...) {
        // An event that cannot be delivered changes nothing.
    }
}

}  // namespace velquor::ai_server
