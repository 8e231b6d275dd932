#include "platform/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {
namespace {

[[noreturn]] void fail(const std::string& context, int err) { throw Error(context, os_error_cause(err)); }

void create_parents(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) fail("could not create the folder " + dir.parent_path().string(), ec.value());
}

// The one test of whose a folder is, for folders in shared places and the
// data folder alike.
void refuse_other_owner(const std::string& what, const struct stat& st, uid_t uid, std::string_view advice) {
    if (st.st_uid != uid) throw Error(what + " belongs to another user" + std::string(advice));
}

}  // namespace

void create_private_dir(const std::filesystem::path& dir) {
    create_parents(dir);
    if (::mkdir(dir.c_str(), 0700) == 0) return;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    fail("could not create the folder " + dir.string(), err == EEXIST ? ENOTDIR : err);
}

void create_owner_only_dirs(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw_os_error(ENOTDIR);
            break;
        }
        if (errno != ENOENT) throw_os_error(errno);
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw_os_error(errno);
    }
}

void restrict_to_owner(const std::filesystem::path& dir) noexcept {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), st.st_mode & 07700);
}

void ensure_private_shared_dir(const std::filesystem::path& dir) {
    create_parents(dir);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        fail("could not create the folder " + dir.string(), errno);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) fail("could not examine the folder " + dir.string(), errno);
    if (!S_ISDIR(st.st_mode)) throw Error("the folder " + dir.string() + " is not a plain folder");
    refuse_other_owner("the folder " + dir.string(), st, ::geteuid(), "");
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        fail("could not make the folder " + dir.string() + " private", errno);
    }
}

void make_own_folder_private(const std::filesystem::path& dir, std::string_view what) {
    make_own_folder_private(dir, what, ::geteuid());
}

void make_own_folder_private(const std::filesystem::path& dir, std::string_view what, uid_t uid,
                             ChangeMode change_mode) {
    const std::string named = std::string(what) + " " + dir.string();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        fail("could not examine " + named, errno);
    }
    if (S_ISLNK(st.st_mode) && ::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) fail("could not examine " + named, errno);
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(dir, ec);
        throw Error(named + " is a link to " + (ec ? std::string("a folder") : target.string()) +
                    ", which does not exist: make that folder or remove the link");
    }
    if (!S_ISDIR(st.st_mode)) return;
    // What another user planted there (a store value, a key file) would be
    // taken as this user's own.
    refuse_other_owner(named, st, uid, ": use a folder of your own");
    if ((st.st_mode & 077) == 0) return;
    // A folder made under the user's umask (0775 with 002), by hand or by an
    // earlier build, is closed here. A disk that keeps no permissions may
    // refuse, or accept and change nothing: only write access others keep
    // stops the start.
    const int changed = change_mode(dir.c_str(), st.st_mode & 07700);
    const int err = changed == 0 ? 0 : errno;
    if (::stat(dir.c_str(), &st) != 0) fail("could not examine " + named, errno);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
    // Nobody writes on a read-only disk, this user neither: the mode is not
    // what stands in the way.
    if (err == EROFS)
        throw Error(named +
                    " cannot be made yours alone: the disk is read-only: keep it on a disk the app can write to, or "
                    "use another folder");
    throw Error(named +
                    " can be changed by other users and cannot be made yours alone: keep it on a disk that keeps "
                    "file permissions, or use another folder",
                err != 0 ? os_error_cause(err) : std::exception_ptr());
}

}  // namespace velquor::platform
