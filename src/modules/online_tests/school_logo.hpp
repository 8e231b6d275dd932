#pragma once
// One copy of the school's logo per user:
// <data>/cache/school-logos/<userId>/school_logo.<extension of the URL, else png>.
// Downloaded once; later calls answer the file.
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace velquor::online_tests {

// "school_logo." and the extension of the URL's last path segment, or "png".
std::string logo_file_name(std::string_view logo_url);

// The logo file's path. Throws velquor::Error with the command's text.
runtime::Task<std::string> cache_school_logo(shell::AppHandle app, std::string logo_url, std::string user_id);
void delete_school_logo(const shell::AppHandle& app, const std::string& user_id);

}  // namespace velquor::online_tests
