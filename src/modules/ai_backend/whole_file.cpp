#include "modules/ai_backend/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velquor::ai_backend {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        // A folder opens but does not read (EISDIR).
        if (n < 0) return std::nullopt;
        return out;
    }
}

}  // namespace velquor::ai_backend
