// Speech commands: the speech pack and transcription.
#include "commands/families.hpp"

namespace velquor::commands {

void register_speech_commands(shell::Dispatcher& d) {
    (void)d;  // bodies are added here as their modules land
}

}  // namespace velquor::commands
