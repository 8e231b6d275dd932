#pragma once
// Text values under keys of the front end's choosing, one file each:
// <data>/cache/<key>.json. The keys are the ".json" entries of the folder.
// Failures throw velquor::Error with the command's text.
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace velquor::online_tests {

void save_cache_to_file(const shell::AppHandle& app, const std::string& key, const std::string& value);
std::optional<std::string> load_cache_from_file(const shell::AppHandle& app, const std::string& key);
void delete_cache_file(const shell::AppHandle& app, const std::string& key);
std::vector<std::string> get_all_cache_keys(const shell::AppHandle& app);

}  // namespace velquor::online_tests
