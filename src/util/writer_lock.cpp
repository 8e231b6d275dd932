#include "util/writer_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/lock_wait.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/same_file.hpp"

namespace velquor {

// Only a clean-up's claim can hold a new entry's lock, for as long as its
// removal takes; one stopped in between is waited for no longer than any
// other instance, and the entry counts as taken.
UniqueFd lock_new_entry(UniqueFd fd, const std::filesystem::path& path) noexcept {
    if (!fd) return {};
    if (flock_within(fd.get(), lock_wait_limit()) != 0) {
        if (errno == EWOULDBLOCK) errno = ENOENT;
        return {};
    }
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) != 0) return {};
    if (::lstat(path.c_str(), &named) != 0 || !same_file(held, named)) {
        errno = ENOENT;
        return {};
    }
    return fd;
}

UniqueFd create_locked_file(const std::filesystem::path& path) noexcept {
    return lock_new_entry(create_new_nofollow(path, 0600), path);
}

UniqueFd create_locked_folder(const std::filesystem::path& path) noexcept {
    if (::mkdir(path.c_str(), 0700) != 0) return {};
    int raw;
    do raw = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (raw < 0 && errno == EINTR);
    return lock_new_entry(UniqueFd(raw), path);
}

std::optional<UnusedEntry> claim_unused_entry(int folder, const char* name, EntryKind kind) noexcept {
    UnusedEntry entry;
    if (kind == EntryKind::File) {
        RegularFile file = open_regular_nofollow_at(folder, name, O_RDONLY | O_NONBLOCK);
        if (!file) return std::nullopt;
        entry.fd = std::move(file.fd);
    } else {
        int raw;
        do raw = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        while (raw < 0 && errno == EINTR);
        if (raw < 0) return std::nullopt;
        entry.fd = UniqueFd(raw);
    }
    if (!try_flock(entry.fd.get())) return std::nullopt;  // a live writer's
    struct stat named {};
    if (::fstat(entry.fd.get(), &entry.status) != 0 ||
        ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(entry.status, named))
        return std::nullopt;  // renamed into place, or removed, meanwhile
    return entry;
}

}  // namespace velquor
