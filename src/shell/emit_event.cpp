/*
 * Writes the payload as JSON text and hands it to the app's event channel.
 */
#include "shell/emit_event.hpp"

#include "util/json/writer.hpp"

namespace velquor::shell {

void emit_event_to_frontend(const AppHandle& app, std::string_view event, const json::Value& payload) {
    app.events().emit(event, json::write(payload));
}

}  // namespace velquor::shell
