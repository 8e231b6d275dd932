#pragma once
// The fixed table of the front end's 89 commands: name, mode and parameters
// in the order the dispatcher takes them.
#include <span>

#include "shell/command_decl.hpp"

namespace velquor::commands {

std::span<const shell::CommandDecl> command_table();

}  // namespace velquor::commands
