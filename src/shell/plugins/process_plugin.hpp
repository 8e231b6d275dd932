#pragma once
// The process plug-in: ending and restarting the application.
#include "shell/plugins/door_control.hpp"
#include "shell/plugins/plugin.hpp"

namespace velquor::shell::plugins {

// "process": exit {code?}, restart. The door must outlive the plug-in host.
Plugin process_plugin(DoorControl& door);

}  // namespace velquor::shell::plugins
