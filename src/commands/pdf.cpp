// The offline PDF command.
#include "commands/families.hpp"

namespace velquor::commands {

void register_pdf_commands(shell::Dispatcher& d) {
    (void)d;  // bodies are added here as their modules land
}

}  // namespace velquor::commands
