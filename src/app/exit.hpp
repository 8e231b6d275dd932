#pragma once
// Run events and orderly exit. Only Exit is acted on: the exit token is
// raised (network transfers end), then the registered
// child processes are stopped, then the model server, which is given at most
// five seconds. An exit is never refused or delayed beyond that.
#include <chrono>
#include <exception>
#include <memory>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/run_event.hpp"

namespace velquor::app {

inline constexpr std::chrono::seconds kModelServerStopLimit{5};
// The whole orderly exit, the model server's stop included: past it the
// process ends anyway (ExitDeadline).
inline constexpr std::chrono::seconds kExitLimit{8};

// Called on the main thread for every run event.
void on_run_event(const shell::AppHandle& app, shell::RunEvent event);

// When a State is registered, runs stop(state) (a task) on the app's runtime
// and waits for it at most `limit`; a stop still running then is abandoned.
// Neither outcome is reported. Without the state, returns at once.
template <typename State, typename Stop>
void stop_state_within(const shell::AppHandle& app, Stop stop, std::chrono::steady_clock::duration limit) {
    std::shared_ptr<State> state = app.state<State>();
    if (!state) return;
    try {
        (void)app.runtime().block_on_for(stop(std::move(state)), limit);
    } catch (...) {
        // The exit goes on whatever the stop did.
    }
}

}  // namespace velquor::app
