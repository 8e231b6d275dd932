/*
 * Stands between a path sent by the front end and the system calls made on it. The scoped_
 * functions turn the given string into a path the scope allows or throw, and open_regular_file
 * then judges the file really opened. Refusals mostly quote the path as it was given, other
 * failures the resolved path and a system cause. It also holds the shared error helpers and the
 * JSON form of a stat result.
 */
#include "shell/plugins/fs_scoped_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"

namespace velquor::shell::plugins::fs_detail {

std::filesystem::path scoped_target(const config::PathScope& scope, const std::string& given) {
    return scope.check(given);
}

std::filesystem::path scoped_new_target(const config::PathScope& scope, const std::string& given) {
    auto path = scope.check(given);
    if (has_link_on_the_way(path)) throw Error("forbidden path: " + given);
    return path;
}

UniqueFd open_regular_file(const config::PathScope& scope, const std::filesystem::path& path,
                                     const std::string& given, int flags, mode_t mode) {
    // No link anywhere on the way (a stricter rule than the last name only);
    // not blocking on a FIFO someone left in place of the file.
    UniqueFd opened = open_no_link_on_the_way(path, (flags & ~O_TRUNC) | O_NONBLOCK, mode);
    if (!opened) {
        // A link met on the way counts as a refusal, so it gets the scope's message and not a
        // system error.
        if (errno == ELOOP) throw Error("forbidden path: " + given);
        fail_os("failed to open", path);
    }
    // Truncated only once the scope has judged the file itself.
    RegularFile file = check_regular(std::move(opened), flags & ~(O_TRUNC | O_NONBLOCK));
    // EINVAL has no helpful system text for this case, so the cause is spelled out; other failures
    // go through errno below.
    if (file.not_regular && file.error == EINVAL)
        throw Error("failed to open " + path.string(), std::make_exception_ptr(Error("not a regular file")));
    if (!file) {
        errno = file.error;
        fail_os("failed to open", path);
    }
    // Judges the status of the opened file, not the path, so the answer holds for this descriptor
    // even if the name is changed meanwhile.
    if (scope.refuses_file(file.status)) throw Error("forbidden path: " + given);
    if ((flags & O_TRUNC) && ::ftruncate(file.fd.get(), 0) != 0) fail_os("failed to open", path);
    return std::move(file.fd);
}

std::filesystem::path scoped_entry(const config::PathScope& scope, const std::string& given) {
    const std::filesystem::path path = std::filesystem::path(given).lexically_normal();
    const auto name = path.filename();
    // Without a real last name, as in "/data/dir/", there is no entry to keep apart from its
    // target, so the plain check decides.
    if (name.empty() || name == "." || name == "..") return scope.check(given);
    scope.check(given);  // what it names, links followed
    // Only the parent is resolved, and the name is put back unfollowed: "/data/x/../link" becomes
    // the parent "/data" and the name "link".
    const auto parent = config::PathScope::normalize(path.parent_path());
    if (parent.empty()) throw Error("forbidden path: " + given);
    const auto entry = parent / name;
    // A link is judged where it lies (its folder), not only by its target.
    std::error_code ec;
    // A missing entry is no link and is judged by its own path, as with the new name of a rename.
    const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(entry, ec));
    if (!scope.allows(link ? parent : entry)) throw Error("forbidden path: " + given);
    return entry;
}

void require_whole_tree_allowed(const config::PathScope& scope, const std::filesystem::path& dir) {
    std::error_code ec;
    // A file, a missing path or a link to a folder returns at once: there is no tree that would go
    // with it.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!scope.allows(it->path())) throw Error("forbidden path: " + it->path().string());
    }
    // A walk cut short has not judged every entry, so it must fail and not pass.
    if (ec) throw Error("failed to read " + dir.string(), os_error_cause(ec.value()));
}

void fail_os(const std::string& what, const std::filesystem::path& path) {
    // Saved first, since building the message may change errno.
    const int err = errno;
    throw Error(what + " " + path.string(), os_error_cause(err));
}

void fail_write(int err, const std::filesystem::path& path) {
    throw Error("failed to write " + path.string(), write_failure_cause(err));
}

namespace {

// Whole milliseconds, the rest is cut off: 12 s and 345678901 ns give 12345.
double millis(const struct timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000); }

}  // namespace

// isSymlink can be true only for a status from lstat. birthtime is null because struct stat has no
// creation time. readonly looks at the owner's write bit alone, so 0444 gives true and 0644 false.
// mode keeps the file type bits: a regular file with 0644 shows as 33188.
json::Value stat_json(const struct stat& st) {
    json::Object o;
    o.insert_or_assign("isFile", S_ISREG(st.st_mode));
    o.insert_or_assign("isDirectory", S_ISDIR(st.st_mode));
    o.insert_or_assign("isSymlink", S_ISLNK(st.st_mode));
    o.insert_or_assign("size", static_cast<std::uint64_t>(st.st_size));
    o.insert_or_assign("mtime", millis(st.st_mtim));
    o.insert_or_assign("atime", millis(st.st_atim));
    o.insert_or_assign("birthtime", nullptr);
    o.insert_or_assign("readonly", (st.st_mode & S_IWUSR) == 0);
    o.insert_or_assign("mode", static_cast<std::uint64_t>(st.st_mode));
    o.insert_or_assign("uid", static_cast<std::uint64_t>(st.st_uid));
    o.insert_or_assign("gid", static_cast<std::uint64_t>(st.st_gid));
    o.insert_or_assign("nlink", static_cast<std::uint64_t>(st.st_nlink));
    o.insert_or_assign("dev", static_cast<std::uint64_t>(st.st_dev));
    o.insert_or_assign("ino", static_cast<std::uint64_t>(st.st_ino));
    return o;
}

}  // namespace velquor::shell::plugins::fs_detail
