/*
 * Exposes one shared updater to the page as four commands. They keep no state of their own: what
 * check finds is held in the updater, where a later download and install pick it up. Updater
 * errors are not caught here and leave the command as exceptions. Progress goes the other way, as
 * events under a name the page chooses.
 */
#include "shell/plugins/updater_plugin.hpp"

#include <optional>
#include <string>

#include "shell/plugins/event_listeners.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace velquor::shell::plugins {
namespace {

// The page names the event that carries the download's progress (onEvent);
// without one, nothing is sent.
Updater::Progress progress_to_page(const PluginContext& c, json::Object* args) {
    auto event = arg<std::optional<std::string>>(c, args, "onEvent");
    // An empty Progress is fine for the updater, which tests it before each use.
    if (!event) return {};
    if (!is_valid_event_name(*event))
        throw Error(json::invalid_args("onEvent", c.command,
                                       "an event name holds only letters, digits, \"-\", \"/\", \":\" and \"_\""));
    // Holds its own copies of the app and the name, since it runs after this function has
    // returned.
    return [app = c.app, name = *event](const json::Value& message) {
        // An Error let out here would end the download and delete its part file, so it is only
        // logged.
        try {
            app.events().emit(name, json::write(message));
        } catch (const Error& e) {
            log::warn("app_lib::shell::updater", "download progress was not delivered: {}", e.context());
        }
    };
}

}  // namespace

Plugin updater_plugin(std::shared_ptr<Updater> updater) {
    // The commands wait on network or disk work, hence the blocking pool.
    constexpr RunOn pool = RunOn::BlockingPool;
    Plugin p{"updater", {}, {}};
    p.commands.push_back({"check", pool, [updater](PluginContext&, json::Object*) {
                              auto info = updater->check();
                              return PluginResult(info ? update_info_json(*info) : json::Value());
                          }});
    p.commands.push_back({"download", pool, [updater](PluginContext& c, json::Object* args) {
                              updater->download(progress_to_page(c, args));
                              return PluginResult(json::Value());
                          }});
    p.commands.push_back({"install", pool, [updater](PluginContext&, json::Object*) {
                              updater->install();
                              return PluginResult(json::Value());
                          }});
    p.commands.push_back({"download_and_install", pool, [updater](PluginContext& c, json::Object* args) {
                              // A download that throws skips the install.
                              updater->download(progress_to_page(c, args));
                              updater->install();
                              return PluginResult(json::Value());
                          }});
    return p;
}

}  // namespace velquor::shell::plugins
