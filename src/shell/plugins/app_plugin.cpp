/*
 * Answers each "app" command with a JSON value fixed when the plug-in is built; context and
 * arguments are ignored.
 */
#include "shell/plugins/app_plugin.hpp"

namespace velquor::shell::plugins {
namespace {

// The handler keeps the value and returns a copy, so the command can be called repeatedly.
PluginCommand answer(std::string name, json::Value value) {
    return {std::move(name), RunOn::MainThread,
            [value = std::move(value)](PluginContext&, json::Object*) { return PluginResult(value); }};
}

}  // namespace

// A missing `bundle_type` is answered as null.
Plugin app_plugin(AppInfo info) {
    return Plugin{"app",
                  {},
                  {answer("bundle_type", info.bundle_type ? json::Value(*info.bundle_type) : json::Value()),
                   answer("identifier", info.identifier),
                   answer("name", info.name),
                   answer("version", info.version),
                   answer("shell_version", info.shell_version)}};
}

}  // namespace velquor::shell::plugins
