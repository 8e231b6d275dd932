#include "util/whole_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"

namespace velquor {
namespace {

// Checks an open descriptor names a regular file, then makes it blocking
// again. Returns 0 or the errno of the refusal.
int check_regular(int fd, std::uint64_t* size) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    return 0;
}

int open_checked(const std::filesystem::path& path, int flags, int* error, std::uint64_t* size) noexcept {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (const int err = check_regular(fd, size); err != 0) {
        ::close(fd);
        *error = err;
        return -1;
    }
    return fd;
}

}  // namespace

int open_regular_file(const std::filesystem::path& path, int* error, std::uint64_t* size) noexcept {
    return open_checked(path, O_RDONLY, error, size);
}

WholeFile read_to_end(int fd, std::uint64_t size_hint) {
    WholeFile result;
    // Room for the whole file and one byte more, so the end shows at once.
    result.bytes.resize(size_hint > 0 ? static_cast<std::size_t>(size_hint) + 1 : 4096);
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = read_fully(fd, std::span(result.bytes).subspan(filled));
        if (n < 0) {
            result.error = errno;
            result.bytes.clear();
            return result;
        }
        filled += static_cast<std::size_t>(n);
        if (filled < result.bytes.size()) break;  // the end of the file
        result.bytes.resize(result.bytes.size() * 2);
    }
    result.bytes.resize(filled);
    return result;
}

WholeFile read_whole_file(const std::filesystem::path& path) {
    WholeFile result;
    std::uint64_t size = 0;
    const int fd = open_regular_file(path, &result.error, &size);
    if (fd < 0) return result;
    result = read_to_end(fd, size);
    ::close(fd);
    return result;
}

void write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    int error = 0;
    // Truncated only once it is known to be a regular file.
    const int fd = open_checked(path, O_WRONLY | O_CREAT, &error, nullptr);
    if (fd < 0) throw Error(os_error_text(error));
    int err = ::ftruncate(fd, 0) == 0 ? 0 : errno;
    if (err == 0) err = write_all_and_sync(fd, bytes);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) throw Error(os_error_text(err));
}

FolderListing list_folder(const std::filesystem::path& folder) {
    FolderListing listing;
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

}  // namespace velquor
