#pragma once
// Opens the desktop window through the window module, which carries the
// GTK/WebKit door and its libraries. The module is looked for next to the
// running program (/proc/self/exe), or at the path given.
#include <filesystem>
#include <optional>

#include "app/run_window.hpp"

namespace velquor::app {

// The module's usual place: velquor-window.so in the program's own folder.
std::filesystem::path window_module_path();

// Loads the module and runs the window as run_window does; returns the
// process status, or 1 with a line on standard error when the module cannot
// be loaded.
int open_window(const WindowOptions& options, const WindowStart& start = {},
                const std::optional<std::filesystem::path>& module = std::nullopt);

}  // namespace velquor::app
