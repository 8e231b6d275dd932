#pragma once
// Opening the files a download reads and writes: never through a symbolic
// link, and only regular files (util/open_regular_nofollow.hpp).
#include <fcntl.h>

#include <filesystem>
#include <optional>
#include <string>

#include "util/unique_fd.hpp"

namespace velquor::file_download {

// open_regular_nofollow, throwing velquor::Error with the system's text
// ("Too many levels of symbolic links (os error 40)" for a link); anything
// found that is not a regular file, a folder included, is "Invalid argument
// (os error 22)".
UniqueFd open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0644);

// A small regular file read whole, links not followed; nothing when it
// cannot be opened or read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace velquor::file_download
