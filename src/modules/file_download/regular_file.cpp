/*
 * Turns the result of open_regular_nofollow into an owned descriptor or a thrown Error, so callers
 * have no result to check.
 */
#include "modules/file_download/regular_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"

namespace velquor::file_download {

UniqueFd open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
    RegularFile file = open_regular_nofollow(path, flags, mode);
    if (!file) throw_os_error(file.not_regular ? EINVAL : file.error);
    return std::move(file.fd);
}

}  // namespace velquor::file_download
