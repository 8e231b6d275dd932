#include "util/nofollow_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace velquor {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail(int err) { throw Error(os_error_text(err)); }

void require_regular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) < 0) fail(errno);
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    if (!S_ISREG(st.st_mode)) fail(EINVAL);
}

}  // namespace

std::string read_file_nofollow(const std::filesystem::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) fail(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) < 0) fail(errno);
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    if (!S_ISREG(st.st_mode)) fail(EINVAL);
    // Read straight into a buffer sized for the whole file and one byte
    // more, so the end shows at once; a file that grew meanwhile doubles it.
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = read_fully(fd.get(), {reinterpret_cast<std::uint8_t*>(out.data()) + used, out.size() - used});
        if (n < 0) fail(errno);
        used += static_cast<std::size_t>(n);
        if (used < out.size()) break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

std::string read_text_file_nofollow(const std::filesystem::path& file) {
    std::string text = read_file_nofollow(file);
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return text;
}

void write_file_nofollow(const std::filesystem::path& file, std::string_view bytes) {
    // Opened without truncating, so that a file found not to be regular is
    // left as it was.
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0) fail(errno);
    require_regular(fd.get());
    if (::ftruncate(fd.get(), 0) < 0) fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace velquor
