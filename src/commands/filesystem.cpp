// File commands.
#include "commands/families.hpp"

namespace velquor::commands {

void register_filesystem_commands(shell::Dispatcher& d) {
    (void)d;  // bodies are added here as their modules land
}

}  // namespace velquor::commands
