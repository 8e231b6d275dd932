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
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/whole_file.hpp"

namespace velquor::offline_labs::folders {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(int err) { throw Error(os_error_text(err)); }

}  // namespace

ReadResult read_whole_file(const fs::path& path) {
    ReadResult result;
    const RegularFile file = open_regular_nofollow(path, O_RDONLY);
    if (!file) {
        result.error = file.error;
        return result;
    }
    const std::uint64_t size = file.size();
    const int fd = file.fd.get();
    // Room for the whole file and one byte more, so the end shows at once.
    FileBytes bytes(size > 0 ? static_cast<std::size_t>(size) + 1 : 4096);
    for (;;) {
        if (bytes.size() == bytes.capacity()) bytes.grow();
        const ssize_t n = read_fully(fd, {bytes.data() + bytes.size(), bytes.capacity() - bytes.size()});
        if (n < 0) {
            result.error = errno;
            return result;
        }
        bytes.set_size(bytes.size() + static_cast<std::size_t>(n));
        if (bytes.size() < bytes.capacity()) break;  // the end of the file
    }
    result.bytes = std::move(bytes);
    return result;
}

void write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
    velquor::write_file_synced(path, bytes);
}

void create_folders(const fs::path& folder) { platform::create_owner_only_dirs(folder); }

Listing list_folder(const fs::path& folder) {
    FolderListing listing = velquor::list_folder(folder);
    return Listing{listing.error, std::move(listing.names)};
}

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
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
    throw_errno(errno);
}

void remove_folder_quietly(const fs::path& folder) noexcept {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        ::unlink(folder.c_str());  // the link itself, never what it points at
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;  // a file is not a folder: left in place
    std::error_code ec;
    fs::remove_all(folder, ec);
}

void sync_folder(const fs::path& folder) noexcept {
    if (folder.empty()) return;  // opening "" fails: nothing is synced
    velquor::sync_folder(folder);
}

}  // namespace velquor::offline_labs::folders
