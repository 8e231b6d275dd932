#pragma once
// Opens the desktop window through the window module, which carries the
// GTK/WebKit door and its libraries. The module is looked for next to the
// running program (/proc/self/exe): first the one an interrupted update kept
// for this build, then velquor-window.so (shell/plugins/window_module_place.hpp);
// or only at the path given.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_window.hpp"

namespace velquor::app {

// The module's usual place: velquor-window.so in the program's own folder.
std::filesystem::path window_module_path();

// Loads the module and runs the window as run_window does; returns the
// process status, or 1 with a line on standard error when the module cannot
// be loaded.
int open_window(const WindowOptions& options, const WindowStart& start = {},
                const std::optional<std::filesystem::path>& module = std::nullopt);

// Runs the first of `candidates` that is a window module of `build`; a
// missing file is passed over. When none is, 1 and the line "velquor: cannot
// load the window: …" with the reason of the last one that exists.
int run_window_module(const std::vector<std::filesystem::path>& candidates, std::string_view build,
                      const WindowOptions& options, const WindowStart& start);

// The module run_window_module would run, loaded the same way but not run
// (no display is opened): "" when one of `candidates` is a module of
// `build`, else the reason it would give. The module stays loaded.
std::string window_module_fault(const std::vector<std::filesystem::path>& candidates, std::string_view build);

}  // namespace velquor::app
