#pragma once
// Internal to the window door: the shell's window and web-view commands.
// Each takes an optional `label`; only the window "main" exists.
#include "shell/gtk/window_ref.hpp"
#include "shell/plugins/plugin.hpp"

namespace velquor::shell::gtk {

// `ref` must outlive the plug-in host.
plugins::Plugin window_commands(const WindowRef* ref);
plugins::Plugin webview_commands(const WindowRef* ref);

}  // namespace velquor::shell::gtk
