#include "shell/plugins/updater_plugin.hpp"

namespace velquor::shell::plugins {

Plugin updater_plugin(std::shared_ptr<Updater> updater) {
    constexpr RunOn pool = RunOn::BlockingPool;
    Plugin p{"updater", {}, {}};
    p.commands.push_back({"check", pool, [updater](PluginContext&, json::Object*) {
                              auto info = updater->check();
                              return PluginResult(info ? update_info_json(*info) : json::Value());
                          }});
    p.commands.push_back({"download", pool, [updater](PluginContext&, json::Object*) {
                              updater->download();
                              return PluginResult(json::Value());
                          }});
    p.commands.push_back({"install", pool, [updater](PluginContext&, json::Object*) {
                              updater->install();
                              return PluginResult(json::Value());
                          }});
    p.commands.push_back({"download_and_install", pool, [updater](PluginContext&, json::Object*) {
                              updater->download();
                              updater->install();
                              return PluginResult(json::Value());
                          }});
    return p;
}

}  // namespace velquor::shell::plugins
