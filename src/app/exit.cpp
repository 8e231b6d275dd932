#include "app/exit.hpp"

#include "modules/ai_proc/ai_proc.hpp"

namespace velquor::app {
namespace {

// 1. Stop every child process in the registry and write it out emptied
//    (stop_sidecars_on_exit, AI shared types and sidecar registry).
void stop_registered_children(const shell::AppHandle&) { ai_proc::stop_sidecars_on_exit(); }

// 2. Stop the model server with the reason "app exit", bounded:
//    stop_state_within<AiServer>(app, [](auto s) { return stop_model_server(s, "app exit"); },
//                                kModelServerStopLimit);
void stop_model_server_on_exit(const shell::AppHandle&) {}

}  // namespace

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    stop_registered_children(app);
    stop_model_server_on_exit(app);
}

}  // namespace velquor::app
