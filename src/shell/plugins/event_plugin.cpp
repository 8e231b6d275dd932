/*
 * Connects the page's event commands to the shared listener table and the app's event sink.
 * Listening only changes the table; emitting only hands the event to the sink and does not consult
 * the table here. Every command checks the event name first, so a bad name neither registers nor
 * sends anything.
 */
#include "shell/plugins/event_plugin.hpp"

#include <string>

#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"

namespace velquor::shell::plugins {
namespace {

std::string event_arg(const PluginContext& c, json::Object* args) {
    auto name = arg<std::string>(c, args, "event");
    if (!is_valid_event_name(name))
        throw Error(json::invalid_args("event", c.command,
                                       "an event name holds only letters, digits, \"-\", \"/\", \":\" and \"_\""));
    return name;
}

// A missing payload is sent as JSON null, the value `payload` starts with.
void send(const PluginContext& c, json::Object* args, const std::string& event) {
    json::Value payload;
    if (const json::Value* p = args ? args->find("payload") : nullptr) payload = *p;
    c.app.events().emit(event, json::write(payload));
}

// A target is a plain label or an object. Kind "Any" matches whatever the label says; with another
// kind, or none, the label alone decides. For the window "main", "main" and {"label": "main"}
// match, while a number or an object with neither field does not.
bool names_window(const json::Value& target, std::string_view label) {
    if (target.is_string()) return target.as_string() == label;
    if (!target.is_object()) return false;
    const json::Value* kind = target.find("kind");
    if (kind && kind->is_string() && kind->as_string() == "Any") return true;
    const json::Value* l = target.find("label");
    return l && l->is_string() && l->as_string() == label;
}

}  // namespace

// The listen and unlisten handlers share ownership of the table, so it lives as long as they do.
Plugin event_plugin(std::shared_ptr<EventListeners> listeners, std::string_view window_label) {
    Plugin p{"event", {}, {}};
    p.commands.push_back({"listen", RunOn::MainThread, [listeners](PluginContext& c, json::Object* args) {
                              auto event = event_arg(c, args);
                              auto handler = arg<std::uint64_t>(c, args, "handler");
                              return PluginResult(json::Value(listeners->listen(std::move(event), handler)));
                          }});
    p.commands.push_back({"unlisten", RunOn::MainThread, [listeners](PluginContext& c, json::Object* args) {
                              auto event = event_arg(c, args);
                              listeners->unlisten(event, arg<std::uint64_t>(c, args, "eventId"));
                              return PluginResult(json::Value());
                          }});
    p.commands.push_back({"emit", RunOn::MainThread, [](PluginContext& c, json::Object* args) {
                              send(c, args, event_arg(c, args));
                              return PluginResult(json::Value());
                          }});
    // The label is copied into the handler because `window_label` is only a view and the handler
    // outlives this call.
    p.commands.push_back({"emit_to", RunOn::MainThread,
                          [label = std::string(window_label)](PluginContext& c, json::Object* args) {
                              auto event = event_arg(c, args);
                              const json::Value* target = args ? args->find("target") : nullptr;
                              if (!target)
                                  throw Error(json::invalid_args("target", c.command,
                                                                 json::missing_required_key(c.command, "target")));
                              // A target that names another window is no error: nothing is sent
                              // and the caller still gets null.
                              if (names_window(*target, label)) send(c, args, event);
                              return PluginResult(json::Value());
                          }});
    return p;
}

}  // namespace velquor::shell::plugins
