/*
 * Brings the main window forward with two door requests, each in its own try block so that a throw
 * from the first cannot skip the second.
 */
#include "app/second_instance.hpp"

#include "config/window_config.hpp"

namespace velquor::app {

void on_second_instance(const shell::AppHandle&, shell::plugins::DoorControl& door, const std::vector<std::string>&,
                        const std::string&) {
    if (!door.has_window(config::kMainWindowLabel)) return;
    try {
        door.unminimize(config::kMainWindowLabel);
    } catch (...) {
    }
    try {
        door.set_focus(config::kMainWindowLabel);
    } catch (...) {
    }
}

}  // namespace velquor::app
