// AI commands: catalogue, models, model server and chat.
#include "commands/families.hpp"

namespace velquor::commands {

void register_ai_commands(shell::Dispatcher& d) {
    (void)d;  // bodies are added here as their modules land
}

}  // namespace velquor::commands
