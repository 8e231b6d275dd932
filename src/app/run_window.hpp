#pragma once
// Start-up through the desktop window: the same core as the headless door,
// with the shell's plug-ins, the lab scheme and the window "main".
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/lab_scheme.hpp"
#include "app/new_build_start.hpp"
#include "shell/app_handle.hpp"
#include "shell/helper_windows.hpp"

namespace velquor::app {

struct WindowOptions {
    std::optional<std::filesystem::path> data_dir;  // instead of the usual app data folder
    std::vector<std::string> argv;                  // handed to a running instance; reused by a restart
};

// The parts a test may put in: the context (another front end), the lab
// scheme's file server, a watch on the helper windows, and states of its own
// managed once the app's set-up is done.
struct WindowStart {
    std::function<AppContext()> build_context = build_app_context;
    LabRequestServer serve_labs = serve_lab_scheme;
    shell::HelperWindowWatch helper_windows;
    std::function<void(const shell::AppHandle&)> set_up_more;
    // The watch of an unconfirmed new build's start (tests shorten its limit).
    StartWatchOptions update_watch;
};

// Runs until the window closes or an exit is asked for; returns the process
// status. A second launch hands over to the running instance and returns 0.
int run_window(const WindowOptions& options, const WindowStart& start = {});

}  // namespace velquor::app
