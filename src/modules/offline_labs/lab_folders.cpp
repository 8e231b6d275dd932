/*
 * Gives the lab code its file operations by passing them to the shared helpers, the platform layer
 * or plain POSIX calls. Steps a caller must not miss report failure by throwing or by a returned
 * value, while clean-up and folder syncing are noexcept and stay silent. No state is kept between
 * calls, so any order of steps, such as syncing after a rename, is up to the caller.
 */
#include "modules/offline_labs/lab_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/whole_file.hpp"

namespace velquor::offline_labs::folders {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(int err) { throw_os_error(err); }

}  // namespace

void write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
    velquor::write_file_synced(path, bytes);
}

void create_folders(const fs::path& folder) { platform::create_owner_only_dirs(folder); }

Listing list_folder(const fs::path& folder) {
    FolderListing listing = velquor::list_folder(folder);
    return Listing{listing.error, std::move(listing.names)};
}

// A link whose target is gone counts as absent, as does a path that may not be searched.
bool exists(const fs::path& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void rename_entry(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw_errno(errno);
}

bool exchange_entries(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    // These codes mean that the exchange itself is not supported: nothing was moved and the caller
    // can take another way. Others, such as ENOENT, are real failures and throw.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
    throw_errno(errno);
}

void remove_folder_quietly(const fs::path& folder) noexcept {
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and the branch below would never
    // be taken.
    if (::lstat(folder.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        ::unlink(folder.c_str());  // the link itself, never what it points at
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;  // a file is not a folder: left in place
    // The error_code form keeps file-system errors from being thrown, which in a noexcept function
    // would end the process.
    std::error_code ec;
    fs::remove_all(folder, ec);
}

void sync_folder(const fs::path& folder) noexcept {
    if (folder.empty()) return;  // opening "" fails: nothing is synced
    velquor::sync_folder(folder);
}

}  // namespace velquor::offline_labs::folders
