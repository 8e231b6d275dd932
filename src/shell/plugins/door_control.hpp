#pragma once
// What plug-ins and the core may ask of the door that owns the windows.
// Called on the door's main thread.
#include <string_view>

namespace velquor::shell::plugins {

class DoorControl {
public:
    virtual ~DoorControl() = default;

    virtual bool has_window(std::string_view label) const = 0;
    // Each throws velquor::Error when the window cannot do it.
    virtual void unminimize(std::string_view label) = 0;
    virtual void set_focus(std::string_view label) = 0;

    // Ends the event loop; the process then exits with `code`. Never refused.
    virtual void request_exit(int code) = 0;
    // Ends the event loop and starts the program again once the exit steps
    // have run.
    virtual void request_restart() = 0;
};

}  // namespace velquor::shell::plugins
