/*
 * Opens first and judges afterwards by descriptor, so the checks concern the very file handed back
 * even if its name is replaced meanwhile. The path form forwards to the folder form, which opens
 * and gives the descriptor to check_regular; that one refuses other kinds, restores blocking mode
 * and truncates last. The two functions returning a bare descriptor leave the file's kind
 * unchecked.
 */
#include "util/open_regular_nofollow.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velquor {
namespace {

RegularFile open_failure(int error, bool not_regular = false) {
    RegularFile file;
    file.error = error;
    file.not_regular = not_regular;
    return file;
}

}  // namespace

RegularFile open_regular_nofollow_at(int folder, const char* name, int flags, mode_t mode) noexcept {
    int raw;
    // O_TRUNC is held back here; check_regular gets the caller's original flags and so still knows
    // to apply it.
    do raw = ::openat(folder, name, (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    while (raw < 0 && errno == EINTR);
    if (raw < 0) return open_failure(errno);
    return check_regular(UniqueFd(raw), flags);
}

UniqueFd create_new_nofollow(const std::filesystem::path& path, mode_t mode) noexcept {
    int raw;
    do raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    while (raw < 0 && errno == EINTR);
    return UniqueFd(raw);
}

UniqueFd open_no_link_on_the_way(const std::filesystem::path& path, int flags, mode_t mode) noexcept {
    // Relaxed order is enough: a thread that sees the flag late only makes one more failing call.
    static std::atomic<bool> openat2_missing{false};
    if (!openat2_missing.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        // openat2 fails with EINVAL on a nonzero mode when nothing can be created, where open
        // ignores it.
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        // openat2 has no C library wrapper here.
        do fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        while (fd < 0 && errno == EINTR);
        // Only ENOSYS leads to the fallback. ELOOP is a final answer: retrying it with plain open
        // would let a link in an earlier folder through.
        if (fd >= 0 || errno != ENOSYS) return UniqueFd(static_cast<int>(fd));
        // An older kernel.
        openat2_missing.store(true, std::memory_order_relaxed);
    }
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool has_link_on_the_way(const std::filesystem::path& path) noexcept {
    std::filesystem::path prefix;
    for (const auto& part : path) {
        // For /a/b the prefixes tested are /, /a and /a/b. lstat reports a link only for the last
        // name it is given, so each step needs its own call.
        prefix /= part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) return false;  // nothing further exists
        if (S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

RegularFile check_regular(UniqueFd fd, int flags) noexcept {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return open_failure(errno);
    if (S_ISDIR(status.st_mode)) return open_failure(EISDIR, true);
    if (!S_ISREG(status.st_mode)) return open_failure(EINVAL, true);
    if ((flags & O_NONBLOCK) == 0) {
        // The current flags are read first so that only O_NONBLOCK is cleared and others, such as
        // O_APPEND, stay.
        const int now = ::fcntl(fd.get(), F_GETFL);
        if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return open_failure(errno);
    }
    if ((flags & O_TRUNC) != 0) {
        if (status.st_size > 0) {
            if (::ftruncate(fd.get(), 0) != 0) return open_failure(errno);
            // The status was taken before the cut, so size() would otherwise report the old
            // length.
            status.st_size = 0;
        } else {
            // An empty file is only stamped, as O_TRUNC stamps it. Cutting it
            // would on ext4 also make its close write it out at once: a cost
            // each of an archive's thousands of new files paid.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
            (void)::futimens(fd.get(), times);
        }
    }

    RegularFile file;
    file.fd = std::move(fd);
    file.status = status;
    return file;
}

RegularFile open_regular_nofollow(const std::filesystem::path& path, int flags, mode_t mode) noexcept {
    return open_regular_nofollow_at(AT_FDCWD, path.c_str(), flags, mode);
}

}  // namespace velquor
