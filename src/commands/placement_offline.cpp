// Vault, placement-attempt and answer-key commands.
#include "commands/families.hpp"

namespace velquor::commands {

void register_placement_offline_commands(shell::Dispatcher& d) {
    // Answered by the core itself, whatever the arguments.
    d.add("offline_prep_supported", [] { return true; });
}

}  // namespace velquor::commands
