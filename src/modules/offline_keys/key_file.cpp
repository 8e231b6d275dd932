#include "modules/offline_keys/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::offline_keys {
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
    // Closes now and reports the failure instead of swallowing it.
    int release_and_close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

[[noreturn]] void throw_os_error() { throw Error(last_os_error_text()); }

// Each missing folder on the way is made owner-only; existing ones are left
// as they are.
void create_private_folders(const fs::path& folder) {
    if (folder.empty()) return;
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw Error(os_error_text(ENOTDIR));
            break;
        }
        if (errno != ENOENT) throw_os_error();
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw_os_error();
    }
}

void sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the file itself is already on disk
}

}  // namespace

std::optional<SecretBytes> read_key_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    // One byte more than a key, so that a longer file shows itself.
    SecretBytes buffer(kKeyLength + 1);
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled != kKeyLength) return std::nullopt;
    return SecretBytes(buffer.span().first(kKeyLength));
}

void write_key_file(const fs::path& path, std::span<const std::uint8_t> key) {
    create_private_folders(path.parent_path());
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw_os_error();
    // A file that was already there keeps its old mode through open(); the
    // key must still be owner-only.
    if (::fchmod(fd.get(), 0600) != 0) throw_os_error();
    std::size_t written = 0;
    while (written < key.size()) {
        ssize_t n = ::write(fd.get(), key.data() + written, key.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error();
        }
        written += static_cast<std::size_t>(n);
    }
    // The key must be on disk before anything is sealed with it.
    if (::fsync(fd.get()) != 0) throw_os_error();
    if (fd.release_and_close() != 0) throw_os_error();
    sync_folder(path.parent_path());
}

}  // namespace velquor::offline_keys
