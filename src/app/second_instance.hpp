#pragma once
// What a second launch does in the running instance: the window "main"
// leaves the minimised state and then takes the focus. Its arguments and
// working folder are accepted and not used.
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/plugins/door_control.hpp"

namespace velquor::app {

// Without a window "main" nothing happens. A failed request is ignored and
// the next one is still made.
void on_second_instance(const shell::AppHandle& app, shell::plugins::DoorControl& door,
                        const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velquor::app
