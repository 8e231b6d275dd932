#pragma once
// The dialog plug-in. The access rules give the front end none of its
// commands; its script still replaces the page's alert and confirm boxes by
// its "message" and "confirm" calls, which the rules then refuse.
#include <string_view>

#include "shell/plugins/plugin.hpp"

namespace velquor::shell::plugins {

Plugin dialog_plugin();
std::string_view dialog_script();

}  // namespace velquor::shell::plugins
