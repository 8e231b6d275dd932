/*
 * Builds the two commands that end or restart the application; both pass the request to the door
 * and answer null. The handlers capture the door by reference and hold no state of their own.
 */
#include "shell/plugins/process_plugin.hpp"

#include <climits>

#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"

namespace velquor::shell::plugins {

Plugin process_plugin(DoorControl& door) {
    Plugin p{"process", {}, {}};
    p.commands.push_back({"exit", RunOn::MainThread, [&door](PluginContext& c, json::Object* args) {
                              // Read as 64 bits so that a code too large for `int`, such as
                              // 2147483648, is refused and not cut down by the cast below. A
                              // missing code means 0.
                              auto code = arg<std::optional<std::int64_t>>(c, args, "code").value_or(0);
                              if (code < INT_MIN || code > INT_MAX)
                                  throw Error(json::invalid_args("code", c.command, "expected a 32-bit exit code"));
                              door.request_exit(static_cast<int>(code));
                              return PluginResult(json::Value());
                          }});
    p.commands.push_back({"restart", RunOn::MainThread, [&door](PluginContext&, json::Object*) {
                              door.request_restart();
                              return PluginResult(json::Value());
                          }});
    return p;
}

}  // namespace velquor::shell::plugins
