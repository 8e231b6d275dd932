#pragma once
// Named entries of the key/value store: the theme, per-test records and the
// projects the front end keeps under "projects_lang_<language>".
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace velquor::platform_utils {

// The stored text under "app_theme", else "light".
std::string get_theme(const std::filesystem::path& data_dir);
void set_theme(const std::filesystem::path& data_dir, std::string theme);

// Under "test_data_" + its text member testId; without one throws
// "Missing testId in test data" and touches nothing.
void save_test_data(const std::filesystem::path& data_dir, json::Value test_data);
json::Value get_test_data(const std::filesystem::path& data_dir, std::string_view test_id);

// Every project of every "projects_lang_" key (keys in byte order, projects
// by name within a key), each with "name" set to its name.
json::Array get_all_projects(const std::filesystem::path& data_dir);

}  // namespace velquor::platform_utils
