#pragma once
// The app's folders from the environment and an optional --data-dir.
#include <filesystem>
#include <optional>

#include "platform/environment.hpp"
#include "shell/app_handle.hpp"

namespace velquor::app {

// Sets parts.folders from the environment, with data_dir in place of the
// usual data folder when given. When the environment gives no folders, an
// explicit data_dir still works: its own "logs" folder and the private temp
// folder go with it. Without one the failure is kept in parts.folders_error
// and met by whoever asks for a folder (set-up stops at the data folder).
void folders_from_options(const std::optional<std::filesystem::path>& data_dir, const platform::EnvLookup& env,
                          shell::AppHandle::Parts& parts);

}  // namespace velquor::app
