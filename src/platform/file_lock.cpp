/*
 * Opens a lock file and takes an exclusive flock on it with a bounded wait. FileLock::hold passes
 * the opened descriptor to lock_across_instances, which names the file by device and inode, and
 * lock_watched then does the waiting. That identity also keys the record of stuck locks, so two
 * paths to one file share it.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/detail/lock_holder_look.hpp"
#include "platform/detail/stuck_locks.hpp"
#include "platform/detail/watched_lock.hpp"
#include "util/error.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {

UniqueFd open_lock_file(const std::filesystem::path& lock_file) {
    RegularFile file = open_regular_nofollow(lock_file, O_RDWR | O_CREAT, 0600);
    if (file) return std::move(file.fd);
    // Left by hand or by an older version: the system's "Is a directory"
    // would not tell the user which entry stands in the way.
    if (file.error == EISDIR)
        throw Error("the lock file " + lock_file.string() + " is a folder, not a file: remove the folder");
    if (file.not_regular) throw Error("the lock file " + lock_file.string() + " is not a regular file: remove it");
    throw_os_error(file.error);
}

FileLock FileLock::hold(const std::filesystem::path& lock_file) { return hold(lock_file, lock_wait_limit()); }

FileLock FileLock::hold(const std::filesystem::path& lock_file, std::chrono::milliseconds limit) {
    UniqueFd fd = open_lock_file(lock_file);
    // When this throws, fd closes on the way out: a FileLock exists only once the lock is held.
    lock_across_instances(fd.get(), limit);
    return FileLock(std::move(fd));
}

void lock_across_instances(int fd, std::chrono::milliseconds limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_os_error(errno);
    const detail::LockedFile file{st.st_dev, st.st_ino};
    detail::LockHolderWatch watch(file);
    detail::lock_watched(fd, file, limit, watch);
}

namespace detail {

void lock_watched(int fd, LockedFile file, std::chrono::milliseconds limit, LockHolderWatch& watch) {
    // Tried before the stuck record is asked, so a lock let go since an earlier failed wait is
    // taken at once and its mark cleared.
    if (try_flock(fd)) {
        forget_stuck(file);
        return;
    }
    if (errno != EWOULDBLOCK) throw_os_error(errno);
    if (still_stuck(file, limit)) throw LockBusy();
    if (flock_within(fd, limit, &watch) == 0) {
        forget_stuck(file);
        return;
    }
    if (errno != EWOULDBLOCK) throw_os_error(errno);
    // Reached only when the wait ended in EWOULDBLOCK; other errors leave no mark.
    mark_stuck(file, watch.last_look(), watch.last_progressed());
    throw LockBusy();
}

}  // namespace detail

std::filesystem::path lock_file_beside(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    // Appends to the name without a separator: "a/store.json" becomes "a/store.json.lock".
    lock += ".lock";
    return lock;
}

}  // namespace velquor::platform
