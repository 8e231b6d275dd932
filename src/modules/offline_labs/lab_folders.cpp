#include "modules/offline_labs/lab_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::offline_labs::folders {
namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int close_now() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

[[noreturn]] void throw_errno(int err) { throw Error(os_error_text(err)); }

}  // namespace

ReadResult read_whole_file(const fs::path& path) {
    ReadResult result;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        result.error = errno;
        return result;
    }
    // Room for the whole file and one byte more, so the end shows at once.
    std::size_t room = 4096;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        room = static_cast<std::size_t>(st.st_size) + 1;
    }
    FileBytes bytes(room);
    for (;;) {
        if (bytes.size() == bytes.capacity()) bytes.grow();
        const ssize_t n = ::read(fd.get(), bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            return result;
        }
        if (n == 0) break;
        bytes.set_size(bytes.size() + static_cast<std::size_t>(n));
    }
    result.bytes = std::move(bytes);
    return result;
}

void write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw_errno(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) throw_errno(errno);
    if (fd.close_now() != 0) throw_errno(errno);
}

void create_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw_errno(ENOTDIR);
            break;
        }
        if (errno != ENOENT) throw_errno(errno);
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw_errno(errno);
    }
}

Listing list_folder(const fs::path& folder) {
    Listing listing;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        listing.error = errno;
        return listing;
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.names.push_back(std::move(name));
    }
    ::closedir(dir);
    return listing;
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
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace velquor::offline_labs::folders
