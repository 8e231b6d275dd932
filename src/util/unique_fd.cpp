#include "util/unique_fd.hpp"

#include <unistd.h>

namespace velquor {

void UniqueFd::reset(int fd) noexcept {
    int old = std::exchange(fd_, fd);
    // No retry on EINTR: on Linux the descriptor is released even then.
    if (old >= 0) ::close(old);
}

int UniqueFd::close() noexcept { return ::close(release()); }

}  // namespace velquor
