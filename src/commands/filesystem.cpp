// File commands.
#include <sys/stat.h>

#include <string>

#include "commands/families.hpp"

namespace velquor::commands {

void register_filesystem_commands(shell::Dispatcher& d) {
    // Any path, the app's protected folders included; links are followed and
    // every failure reads as absence.
    d.add("file_exists", [](std::string path) {
        struct stat st {};
        return !path.empty() && ::stat(path.c_str(), &st) == 0;
    });
}

}  // namespace velquor::commands
