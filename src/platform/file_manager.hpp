#pragma once
// Showing a file in the desktop's file manager: the FileManager1 D-Bus
// service selects it in its folder; without that service the folder is
// opened with xdg-open (argument list, no shell).
#include <filesystem>

namespace velquor::platform {

// Throws velquor::Error with the system's text when neither could be started.
// Does not wait for the file manager.
void show_in_file_manager(const std::filesystem::path& file);

}  // namespace velquor::platform
