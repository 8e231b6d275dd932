#pragma once
// The events of the app's event loop that the core is told about.
namespace velquor::shell {

enum class RunEvent {
    Ready,          // the loop runs; set-up has just run
    ExitRequested,  // the last window closed or an exit was asked for; never vetoed
    Exit,           // the loop is about to end; delivered once
};

}  // namespace velquor::shell
