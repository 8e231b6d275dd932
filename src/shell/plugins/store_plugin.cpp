/*
 * Builds a plug-in that is a name without commands.
 */
#include "shell/plugins/store_plugin.hpp"

namespace velquor::shell::plugins {

Plugin store_plugin() { return Plugin{"store", {}, {}}; }

}  // namespace velquor::shell::plugins
