#pragma once
// The path plug-in: working with path texts and naming the app's folders.
// It reads and changes nothing on disk; reaching a file still needs the
// file plug-in's scope.
#include "shell/plugins/plugin.hpp"

namespace velquor::shell::plugins {

// "path": basename, dirname, extname, is_absolute, join, normalize,
// resolve, resolve_directory {directory: "AppData" | "AppLocalData" |
// "AppConfig" | "AppLog" | "Temp" | "Download" | "Home", path?}.
Plugin path_plugin();

}  // namespace velquor::shell::plugins
