#include "modules/file_download/regular_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"

namespace velquor::file_download {

UniqueFd open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
    RegularFile file = open_regular_nofollow(path, flags, mode);
    if (!file) throw Error(os_error_text(file.not_regular ? EINVAL : file.error));
    return std::move(file.fd);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    const RegularFile file = open_regular_nofollow(path, O_RDONLY);
    if (!file) return std::nullopt;
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return out;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

}  // namespace velquor::file_download
