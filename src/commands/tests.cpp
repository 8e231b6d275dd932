// Online tests, cache files and school logo commands.
#include "commands/families.hpp"

namespace velquor::commands {

void register_tests_commands(shell::Dispatcher& d) {
    (void)d;  // bodies are added here as their modules land
}

}  // namespace velquor::commands
