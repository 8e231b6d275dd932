/*
 * Joins the families into one call on a single dispatcher. A new family must be called here too,
 * or its commands are answered as not found.
 */
#include "commands/families.hpp"

namespace velquor::commands {

void register_all_commands(shell::Dispatcher& d) {
    register_ai_commands(d);
    register_speech_commands(d);
    register_compiler_commands(d);
    register_terminal_commands(d);
    register_filesystem_commands(d);
    register_labs_commands(d);
    register_placement_offline_commands(d);
    register_tests_commands(d);
    register_store_theme_image_file_commands(d);
    register_pdf_commands(d);
}

}  // namespace velquor::commands
