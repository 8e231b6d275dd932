#pragma once
#include <filesystem>
#include <string_view>

#include "shell/app_handle.hpp"

namespace velquor::online_tests {

// The app's data folder; when it cannot be resolved, throws velquor::Error
// with `prefix` followed by the resolver's text.
std::filesystem::path data_dir_or_fail(const shell::AppHandle& app, std::string_view prefix);

}  // namespace velquor::online_tests
