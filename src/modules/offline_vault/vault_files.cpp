/*
 * Reads whole files, writes files through to disk and lists folders with plain POSIX calls.
 * Reading and listing hand back errno in their result, so a caller can tell a missing path from
 * other failures, while writing throws.
 */
#include "modules/offline_vault/vault_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/unique_fd.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"

namespace velquor::offline_vault::files {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(int err) { throw Error(os_error_text(err)); }

}  // namespace

ReadResult read_whole_file(const fs::path& path) {
    ReadResult result;
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        result.error = errno;
        return result;
    }
    // Room for the whole file and one byte more, so the end shows at once.
    std::size_t room = 4096;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // A file of 10 bytes gets room for 11: the first read fills 10, falls short of the room
        // and ends the loop. Empty and non-regular files start with 4096.
        room = static_cast<std::size_t>(st.st_size) + 1;
    }
    result.bytes.resize(room);
    std::size_t filled = 0;
    for (;;) {
        ssize_t n = read_fully(fd.get(), std::span(result.bytes).subspan(filled));
        if (n < 0) {
            // Taken before anything else can overwrite errno; the partly read bytes are then
            // dropped.
            result.error = errno;
            result.bytes.clear();
            return result;
        }
        filled += static_cast<std::size_t>(n);
        if (filled < result.bytes.size()) break;  // the end of the file
        // A full buffer does not prove the end, as the file may have grown since fstat; double it
        // and read on after the bytes already held.
        result.bytes.resize(result.bytes.size() * 2);
    }
    result.bytes.resize(filled);
    return result;
}

void write_and_sync(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // Mode 0600 applies only when the file is created; an existing file keeps its permissions.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw_errno(errno);
    if (int err = write_all_and_sync(fd.get(), bytes); err != 0) throw_errno(err);
    // Closed by hand because close can still report an error, which a destructor could not throw
    // on.
    if (fd.close() != 0) throw_errno(errno);
}

Listing list_folder(const fs::path& folder) {
    Listing listing;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        listing.error = errno;
        return listing;
    }
    // An entry that cannot be read ends the walk there; what was read stands.
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.names.push_back(std::move(name));
    }
    ::closedir(dir);
    return listing;
}

}  // namespace velquor::offline_vault::files
