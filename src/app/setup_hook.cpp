#include "app/setup_hook.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "config/ai_manifest_address.hpp"
#include "config/app_configuration.hpp"
#include "config/runtime_capabilities.hpp"
#include "modules/ai_proc/ai_proc.hpp"
#include "modules/ai_runtime/ai_runtime.hpp"
#include "modules/ai_server/ai_server.hpp"
#include "modules/ai_speech/speech_engine.hpp"
#if VELQUOR_SPEECH
#include "modules/ai_speech/whisper/whisper_transcriber.hpp"
#endif
#include "modules/offline_attempts/attempt_engine.hpp"
#include "modules/offline_labs/offline_labs.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "modules/platform_utils/store_temp_cleanup.hpp"
#include "modules/process_manager/process_manager.hpp"
#include "modules/pty_terminal/pty_manager.hpp"
#include "platform/keeper/kept_programs.hpp"
#include "platform/private_dir.hpp"
#include "shell/plugins/sql_plugin.hpp"
#include "util/error.hpp"
#include "util/log/app_log_settings.hpp"
#include "util/log/install.hpp"
#include "util/log/log.hpp"

namespace velquor::app {
namespace {

constexpr std::string_view kLogTarget = "app_lib";

std::string current_error_text() { return describe(std::current_exception()); }

// The speech-recognition library this build carries, if any.
std::shared_ptr<ai_speech::Transcriber> speech_library() {
#if VELQUOR_SPEECH
    return ai_speech::make_whisper_transcriber();
#else
    return nullptr;
#endif
}

// The assistant's log file. Without it the app still runs.
void step_log_file(const shell::AppHandle& app) {
    try {
        log::install(log::app_log_settings(app.folders().log_dir));
    } catch (...) {
        std::fprintf(stderr, "[ai] could not set up the assistant's log file: %s\n", current_error_text().c_str());
    }
}

// The terminal manager guards its sessions with a lock of its own.
void step_terminal_manager(const shell::AppHandle& app) {
    app.manage(std::make_shared<pty_terminal::PtyManager>(app));
}

void step_process_manager(const shell::AppHandle& app) {
    app.manage(std::make_shared<process_manager::ProcessManager>(app));
}

// Learner programs whose keeper an earlier run lost are ended (their records
// name them by pid, start time and image) before the keepers of this run are
// told to record theirs in the same folder, so only an earlier run's records
// are read as leftovers; those of another instance's live keepers stay. The
// folder is one the front end cannot write. The records of earlier versions,
// in a folder a page could write, are never read: only removed. Leftover
// temporary files of the key/value store go too. Without the data folder,
// nothing is recorded.
void step_leftovers_of_earlier_runs(const shell::AppHandle& app) {
    std::filesystem::path data_dir;
    try {
        data_dir = app.data_dir();
    } catch (...) {
        return;  // the steps that need the folder report it
    }
    std::error_code ignored;
    std::filesystem::remove_all(data_dir / "running-programs", ignored);
    const std::filesystem::path records = data_dir / "kept-programs";
    if (const int ended = platform::end_recorded_programs(records); ended > 0)
        log::info(kLogTarget, "[ProcessManager] Ended {} program processes an earlier run left running", ended);
    try {
        platform::record_kept_programs_in(records);
    } catch (...) {
        log::warn(kLogTarget, "[ProcessManager] Running programs cannot be recorded: {}", current_error_text());
    }
    if (const int removed = platform_utils::remove_stale_store_temp_files(data_dir); removed > 0)
        log::info(kLogTarget, "Removed {} temporary store files an earlier run left", removed);
}

// Temporary files of cache writes a killed run left, as the store's above.
void step_cache_temp_files(const shell::AppHandle& app) {
    try {
        if (const int removed = platform_utils::remove_stale_atomic_temp_files(app.data_dir() / "cache"); removed > 0)
            log::info(kLogTarget, "Removed {} temporary cache files an earlier run left", removed);
    } catch (...) {
        // No data folder: no cache either.
    }
}

// Keeps the web view's file access away from the engine's files.
void step_ai_engine_capability(const shell::AppHandle& app) {
    try {
        app.add_capability(std::string(config::kAiEngineCapability));
    } catch (...) {
        log::error(kLogTarget, "[ai] could not restrict the webview's access to the engine files: {}",
                   current_error_text());
    }
}

// The AI states. Model servers that an earlier run left recorded in
// "ai/sidecars.json" are stopped first, once per run: that also points the
// registry at the file, so the servers this run starts are recorded there
// only afterwards, and it happens even when the runtime cannot be built. A
// failure of the runtime is logged ("[ai] could not initialise the
// assistant: …") and leaves the AI states out. With the runtime state come
// the model-server state (its idle watchdog starts with its first server)
// and the speech engine.
void step_ai_states(const shell::AppHandle& app, const SetupOverrides& overrides) {
    std::filesystem::path ai_dir;
    try {
        ai_dir = app.data_dir() / "ai";
    } catch (...) {
        log::error(kLogTarget, "[ai] could not initialise the assistant: {}", current_error_text());
        return;
    }
    ai_proc::stop_leftover_sidecars(ai_dir);
    std::shared_ptr<ai_runtime::AiRuntime> ai_runtime;
    try {
        ai_runtime::AiRuntimeSettings settings;
        settings.manifest_url = config::ai_manifest_url();
        settings.plugins = config::built_in_configuration().plugins;
        if (overrides.ai_settings) overrides.ai_settings(settings);
        ai_runtime = ai_runtime::init_ai_runtime(app, std::move(settings));
    } catch (...) {
        log::error(kLogTarget, "[ai] could not initialise the assistant: {}", current_error_text());
        return;
    }
    const std::filesystem::path runtime_ai_dir = ai_runtime->ai_dir;
    app.manage(ai_runtime);
    ai_server::AiServerSettings server_settings;
    if (overrides.server_settings) overrides.server_settings(server_settings);
    app.manage(ai_server::init_ai_server(app, std::move(ai_runtime), std::move(server_settings)));
    // A build without the speech library makes the engine without one, and
    // transcription says so.
    app.manage(ai_speech::init_speech_engine(runtime_ai_dir, app.clock(), speech_library(),
                                             overrides.transcription_limit.value_or(ai_speech::kTranscriptionLimit)));
}

// The SQL plug-in's state (the databases the front end opens, in the data
// folder); the front end sends its own statements. A failure ends set-up.
void step_sql_plugin(const shell::AppHandle& app) { app.manage(shell::plugins::make_sql_databases(app)); }

// A data folder that does not resolve ends set-up.
void step_labs(const shell::AppHandle& app) {
    const std::filesystem::path data_dir = app.data_dir();
    app.manage(offline_labs::init_offline_labs(data_dir));
}

// Keeps the web view's file access away from the placement store.
void step_placement_capability(const shell::AppHandle& app) {
    try {
        app.add_capability(std::string(config::kPlacementOfflineCapability));
    } catch (...) {
        log::error(kLogTarget, "[offline vault] could not restrict the webview's access to the store: {}",
                   current_error_text());
    }
}

// The data folder is resolved again; one that does not resolve ends set-up.
void step_vault(const shell::AppHandle& app) {
    const std::filesystem::path data_dir = app.data_dir();
    app.manage(offline_vault::init_offline_vault(data_dir));
}

void step_attempt_engine(const shell::AppHandle& app) {
    app.manage(std::make_shared<offline_attempts::AttemptEngine>(app.clock(), app.data_dir()));
}

}  // namespace

// A folder that cannot be made at all shows in the step that needs it (the
// log folder's in the log step); only the data folder's refusal ends set-up.
void make_own_folders_private(const shell::AppHandle& app, uid_t owner) {
    std::filesystem::path data_dir;
    try {
        data_dir = app.data_dir();
    } catch (...) {
        return;  // no folders: set-up stops at the first step that needs one
    }
    const auto make = [](const std::filesystem::path& dir) {
        try {
            platform::create_owner_only_dirs(dir);
        } catch (...) {
        }
    };
    make(data_dir);
    platform::make_own_folder_private(data_dir, "the data folder", owner);
    const std::filesystem::path log_dir = app.folders().log_dir;
    make(log_dir);
    try {
        platform::make_own_folder_private(log_dir, "the log folder", owner);
    } catch (...) {
    }
}

void setup_app(const shell::AppHandle& app) { setup_app(app, SetupOverrides{}); }

// The orderings that matter:
// - The folders are made private before the log file is opened in one of
//   them, and the log file comes before the steps whose lines it keeps (the
//   AI steps' targets reach it).
// - What an earlier run left running (learner programs, model servers) is
//   ended before the steps that can fail set-up (SQL plug-in, labs, vault),
//   so a start that fails still ends it.
// - Both doors run set-up before they take the first command (the window
//   loads its page only afterwards), so nothing of this run is started, or
//   recorded, before those leftovers are ended.
// The other steps depend on none before them.
void setup_app(const shell::AppHandle& app, const SetupOverrides& overrides) {
    make_own_folders_private(app, overrides.data_folder_owner.value_or(::geteuid()));
    step_log_file(app);
    step_terminal_manager(app);
    step_process_manager(app);
    step_leftovers_of_earlier_runs(app);
    step_cache_temp_files(app);
    step_ai_engine_capability(app);
    step_ai_states(app, overrides);
    step_sql_plugin(app);
    step_labs(app);
    step_placement_capability(app);
    step_vault(app);
    step_attempt_engine(app);
    if (overrides.set_up_more) overrides.set_up_more(app);
}

}  // namespace velquor::app
