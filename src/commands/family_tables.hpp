#pragma once
// The four families of front-end commands, each as the table of its own
// file. command_table() joins them.
#include <span>

#include "shell/command_decl.hpp"

namespace velquor::commands {

std::span<const shell::CommandDecl> ai_speech_table();
std::span<const shell::CommandDecl> code_table();
std::span<const shell::CommandDecl> offline_table();
std::span<const shell::CommandDecl> utility_table();

}  // namespace velquor::commands
