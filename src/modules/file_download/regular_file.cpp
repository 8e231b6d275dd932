#include "modules/file_download/regular_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::file_download {

void UniqueFd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
}

UniqueFd open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Error(last_os_error_text());
    UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw Error(last_os_error_text());
    if (!S_ISREG(st.st_mode)) throw Error(os_error_text(EINVAL));
    return owned;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    try {
        UniqueFd fd = open_regular_file(path, O_RDONLY);
        std::string out;
        char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                return out;
            } else if (errno != EINTR) {
                return std::nullopt;
            }
        }
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace velquor::file_download
