#pragma once
// The user's Downloads folder as the desktop names it in user-dirs.dirs
// (XDG_DOWNLOAD_DIR), else "$HOME/Downloads".
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.hpp"

namespace velquor::platform {

// One XDG_*_DIR entry of a user-dirs.dirs text. Values are "$HOME/rel",
// "$HOME" or an absolute path, in double quotes with backslash escapes; any
// other form is ignored. The last valid assignment wins.
std::optional<std::filesystem::path> parse_user_dir(std::string_view file_text, std::string_view key,
                                                    const std::optional<std::filesystem::path>& home);

// $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs), else
// $HOME/Downloads; none when neither yields a folder. Need not exist.
std::optional<std::filesystem::path> downloads_dir(const EnvLookup& env);

}  // namespace velquor::platform
