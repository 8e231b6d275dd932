#pragma once
// Opening the files a download reads and writes: never through a symbolic
// link, and only regular files (util/open_regular_nofollow.hpp).
#include <fcntl.h>

#include <filesystem>

#include "util/unique_fd.hpp"

namespace velquor::file_download {

// open_regular_nofollow, throwing velquor::Error with the system's text
// ("Too many levels of symbolic links (os error 40)" for a link); anything
// found that is not a regular file, a folder included, is "Invalid argument
// (os error 22)".
UniqueFd open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0644);

}  // namespace velquor::file_download
