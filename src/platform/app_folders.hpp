#pragma once
// The folders the app keeps its files in, as one value: resolved from the
// environment for a normal run, or built around a given data folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.hpp"

namespace velquor::platform {

// Names the app's data folder.
inline constexpr std::string_view kAppIdentifier = "app.velquor.desk";

struct AppFolders {
    std::filesystem::path data_dir;                     // $XDG_DATA_HOME/app.velquor.desk
    std::filesystem::path log_dir;                      // data_dir/logs
    std::optional<std::filesystem::path> downloads_dir;  // none: the computer has none
    std::filesystem::path temp_dir;                     // $TMPDIR/velquor-<uid>, this user's alone

    // $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with the
    // identifier; Downloads and the temp folder as user_dirs.hpp and
    // private_temp_dir say. Throws velquor::Error when there is no home
    // folder to put the data folder in. Creates nothing.
    static AppFolders resolve(const EnvLookup& env);

    // Everything under one root (data "data", logs "data/logs", "Downloads",
    // "tmp"), for runs that must stay away from the user's folders.
    static AppFolders rooted_at(const std::filesystem::path& root);

    // The same folders with another data folder (and its log folder).
    AppFolders with_data_dir(const std::filesystem::path& data_dir) const;
};

// $TMPDIR (when absolute) or /tmp, joined with "velquor-" and the user id.
std::filesystem::path private_temp_dir(const EnvLookup& env);

}  // namespace velquor::platform
