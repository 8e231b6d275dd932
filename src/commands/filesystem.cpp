// File commands.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "commands/families.hpp"
#include "modules/filesystem/file_commands.hpp"

namespace velquor::commands {

// Registers the file commands. All but the existence check take the application handle first and
// move it, with the path, into the filesystem module, whose result is returned unchanged. The
// existence check needs no handle because it asks the system directly.
void register_filesystem_commands(shell::Dispatcher& d) {
    d.add("write_text_file", [](shell::AppHandle app, std::string path, std::string contents) {
        return filesystem::write_text_file(std::move(app), std::move(path), std::move(contents));
    });
    d.add("read_text_file", [](shell::AppHandle app, std::string path) {
        return filesystem::read_text_file(std::move(app), std::move(path));
    });
    d.add("delete_file", [](shell::AppHandle app, std::string path) {
        return filesystem::delete_file(std::move(app), std::move(path));
    });
    d.add("create_directory", [](shell::AppHandle app, std::string path) {
        return filesystem::create_directory(std::move(app), std::move(path));
    });
    d.add("list_directory", [](shell::AppHandle app, std::string path) {
        return filesystem::list_directory(std::move(app), std::move(path));
    });
    // Any path, the app's protected folders included; links are followed and
    // every failure reads as absence.
    d.add("file_exists", [](std::string path) {
        // Filled by stat but not read: only the return code counts, so a directory answers true
        // just as a regular file does. An empty path answers false before stat is called.
        struct stat st {};
        return !path.empty() && ::stat(path.c_str(), &st) == 0;
    });
}

}  // namespace velquor::commands
