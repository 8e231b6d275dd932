#pragma once
// The shell plug-in: `open` hands a web, mail or telephone address to the
// desktop's opener, started with an argument list (never a shell line). Its
// script sends clicks on such links that open a new tab to `open`.
#include <string>

#include "shell/plugins/plugin.hpp"

namespace velquor::shell::plugins {

struct OpenerSettings {
    std::string program = "xdg-open";  // found in PATH; gets the address as its one argument
};

// "shell": open {path, with?}.
Plugin shell_plugin(OpenerSettings settings = {});

// The page script: a click on a link (or inside one) whose resolved address
// is not empty, begins with "http://", "https://", "mailto:" or "tel:" and
// whose target is "_blank" goes to "plugin:shell|open" and its default
// action is cancelled.
std::string_view link_click_script();

}  // namespace velquor::shell::plugins
