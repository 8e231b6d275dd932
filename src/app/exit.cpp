#include "app/exit.hpp"

#include "modules/ai_proc/ai_proc.hpp"
#include "modules/ai_runtime/ai_runtime.hpp"
#include "modules/ai_server/ai_server.hpp"
#include "modules/ai_server/server_stop.hpp"
#include "modules/offline_attempts/attempt_engine.hpp"
#include "modules/process_manager/process_manager.hpp"
#include "modules/pty_terminal/pty_manager.hpp"

namespace velquor::app {
namespace {

// 0. Transfers and checks of the assistant's downloads stop at once, so no
//    blocking job holds the exit up.
void stop_ai_downloads(const shell::AppHandle& app) {
    if (auto ai = app.state<ai_runtime::AiRuntime>()) ai->exit_token.cancel();
}

// 1. Stop every child process in the registry and write it out emptied
//    (stop_sidecars_on_exit, AI shared types and sidecar registry).
void stop_registered_children(const shell::AppHandle&) { ai_proc::stop_sidecars_on_exit(); }

// 2. Stop the model server with the reason "app exit", bounded; a stop
//    still waiting (a start holds the lock) is abandoned.
void stop_model_server_on_exit(const shell::AppHandle& app) {
    stop_state_within<ai_server::AiServer>(
        app, [](std::shared_ptr<ai_server::AiServer> s) { return ai_server::stop_model_server(std::move(s), "app exit"); },
        kModelServerStopLimit);
}

// Learners' programs and terminal shells still open end with the app.
void stop_sessions(const shell::AppHandle& app) {
    if (auto processes = app.state<process_manager::ProcessManager>()) processes->kill_all();
    if (auto terminals = app.state<pty_terminal::PtyManager>()) terminals->kill_all();
}

// Answer-key downloads still running give up at once.
void stop_key_downloads(const shell::AppHandle& app) {
    if (auto engine = app.state<offline_attempts::AttemptEngine>()) engine->exit_token.cancel();
}

}  // namespace

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    app.exit_token().cancel();
    stop_key_downloads(app);
    stop_ai_downloads(app);
    stop_registered_children(app);
    stop_sessions(app);
    stop_model_server_on_exit(app);
}

}  // namespace velquor::app
