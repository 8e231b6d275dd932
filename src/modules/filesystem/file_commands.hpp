#pragma once
// The front end's file commands. Each path passes the path guard first, then
// the work runs on the blocking pool on the path as it was sent. A link as
// the path's last name is never followed for reading or writing (that fails
// with "Too many levels of symbolic links (os error 40)"), and only regular
// files are read or written; deleting a link deletes the link.
#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace velquor::filesystem {

// Each throws velquor::Error with the learner's text: the guard's refusal
// alone, or the command's prefix ("Failed to write file: ") and the
// failure's text ("No such file or directory (os error 2)").
runtime::Task<void> write_text_file(shell::AppHandle app, std::string path, std::string contents);
runtime::Task<std::string> read_text_file(shell::AppHandle app, std::string path);
runtime::Task<void> delete_file(shell::AppHandle app, std::string path);
// Creates missing parents too; an existing folder (or "") is success.
runtime::Task<void> create_directory(shell::AppHandle app, std::string path);
// Entry names in the order the system gives them, without "." and "..".
runtime::Task<std::vector<std::string>> list_directory(shell::AppHandle app, std::string path);

}  // namespace velquor::filesystem
