/*
 * Reads a file to its end, handing a failed open back in the result's error field instead of
 * throwing.
 */
#include "platform/proc_file.hpp"

#include <fcntl.h>

#include <cerrno>

#include "util/unique_fd.hpp"

namespace velquor::platform {

WholeFile read_proc_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        WholeFile failed;
        failed.error = errno;
        return failed;
    }
    return read_to_end(fd.get(), 0);
}

}  // namespace velquor::platform
