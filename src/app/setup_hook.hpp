#pragma once
// The set-up hook: run once on the main thread when the event loop is first
// ready. It installs the log file, registers the managed states in their
// fixed order and adds the run-time capabilities.
//
// Each step is a function in setup_hook.cpp, in order. A subsystem fills its
// step there, e.g. the vault:
//
//   void step_vault(const shell::AppHandle& app) {
//       const auto data_dir = app.data_dir();   // failure ends set-up
//       app.manage(offline_vault::init_offline_vault(data_dir));
//   }
//
// Only the data folder's check, the SQL plug-in and the two data-folder
// lookups may fail set-up; every other failure is logged and set-up goes on.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

#include "shell/app_handle.hpp"

namespace velquor::ai_runtime {
struct AiRuntimeSettings;
}
namespace velquor::ai_server {
struct AiServerSettings;
}

namespace velquor::app {

// What a test host changes in set-up; the shipped program changes nothing.
struct SetupOverrides {
    // Adjusts the AI runtime's settings (download-list address, trust roots)
    // after the build's values are filled in.
    std::function<void(ai_runtime::AiRuntimeSettings&)> ai_settings;
    // Adjusts the model-server state's settings (the watchdog's pause).
    std::function<void(ai_server::AiServerSettings&)> server_settings;
    // Replaces the time one transcription may run (900 s).
    std::optional<std::chrono::milliseconds> transcription_limit;
    // The user the data and log folders must belong to in place of this
    // process's (a test host names another: no test can make a folder of
    // another owner without root).
    std::optional<uid_t> data_folder_owner;
    // States of the host's own (a test host's time limits), managed once the
    // app's set-up is done, as the window's WindowStart::set_up_more.
    std::function<void(const shell::AppHandle&)> set_up_more;
};

// Set-up's first step: the data folder and its log folder are made this
// user's alone (0700), also ones an earlier build, the user's umask or the
// user's own mkdir left open to others, and then used. Refused, which ends
// the start: another user's folder (`owner` names whose they must be), a
// link to nothing, one that stays open to other users' writes. The window
// runs it before its web context, which writes in the data folder, as well.
// Throws velquor::Error.
void make_own_folders_private(const shell::AppHandle& app, uid_t owner);

// Throws velquor::Error when set-up must stop the application.
void setup_app(const shell::AppHandle& app);
void setup_app(const shell::AppHandle& app, const SetupOverrides& overrides);

}  // namespace velquor::app
