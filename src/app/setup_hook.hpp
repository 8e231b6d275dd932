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
// Only the SQL plug-in and the two data-folder lookups may fail set-up;
// every other failure is logged and set-up goes on.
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
};

// Throws velquor::Error when set-up must stop the application.
void setup_app(const shell::AppHandle& app);
void setup_app(const shell::AppHandle& app, const SetupOverrides& overrides);

}  // namespace velquor::app
