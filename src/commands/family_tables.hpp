#pragma once
// The four families of front-end commands, each as the table of its own
// file. command_table() joins them.
#include <span>

#include "shell/command_spec.hpp"

namespace velquor::commands {

std::span<const shell::CommandSpec> ai_speech_table();
std::span<const shell::CommandSpec> code_table();
std::span<const shell::CommandSpec> offline_table();
std::span<const shell::CommandSpec> utility_table();

}  // namespace velquor::commands
