#pragma once
// Each family of front-end commands registers the bodies it has with the
// dispatcher. A family's rows are in commands/table_<family>.hpp and its
// bodies in commands/<family>.cpp; a subsystem adds its commands to both:
//
//   // commands/labs.cpp
//   void register_labs_commands(shell::Dispatcher& d) {
//       d.add("offline_lab_list", [](std::shared_ptr<offline_labs::OfflineLabs> labs) {
//           return labs->list_labs();
//       });
//   }
//
// The body's parameters follow the command's row in command_table() (see
// shell/dispatcher.hpp for the parameter and result types). The states it
// takes are registered by the set-up hook (app/setup_hook.cpp). A command
// whose body is not added answers "Command <name> not found".
#include "shell/dispatcher.hpp"

namespace velquor::commands {

void register_ai_commands(shell::Dispatcher& d);                 // ai_*
void register_speech_commands(shell::Dispatcher& d);             // speech_*
void register_compiler_commands(shell::Dispatcher& d);           // code runs, processes, toolchains
void register_terminal_commands(shell::Dispatcher& d);           // terminal sessions
void register_filesystem_commands(shell::Dispatcher& d);         // file commands
void register_labs_commands(shell::Dispatcher& d);               // offline_lab_*
void register_placement_offline_commands(shell::Dispatcher& d);  // offline_vault_*, offline_attempt_*, keys
void register_tests_commands(shell::Dispatcher& d);              // online tests, cache files, logos
void register_store_theme_image_file_commands(shell::Dispatcher& d);  // store, theme, images, files, platform
void register_pdf_commands(shell::Dispatcher& d);                // generate_pdf_offline

// All of the above.
void register_all_commands(shell::Dispatcher& d);

}  // namespace velquor::commands
