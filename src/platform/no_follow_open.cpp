/*
 * Opens a path through openat2 so that the kernel refuses a link in any component, and falls back
 * to plain open once the kernel has answered ENOSYS. The separate link check walks the path with
 * lstat and opens nothing.
 */
#include "platform/no_follow_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velquor::platform {

int open_no_follow(const std::filesystem::path& path, int flags, mode_t mode) noexcept {
    static std::atomic<bool> openat2_missing{false};
    if (!openat2_missing.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        // openat2, unlike open, fails with EINVAL on a nonzero mode when nothing can be created.
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        do fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        while (fd < 0 && errno == EINTR);
        // Other errors, ELOOP included, are final: retrying with open would follow links in the
        // directory parts.
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
        // An older kernel.
        openat2_missing.store(true, std::memory_order_relaxed);
    }
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool has_link_on_the_way(const std::filesystem::path& path) noexcept {
    std::filesystem::path prefix;
    for (const auto& part : path) {
        // For /a/b this looks at /, /a, then /a/b.
        prefix /= part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) return false;  // nothing further exists
        if (S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

}  // namespace velquor::platform
