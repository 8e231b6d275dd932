/*
 * Opens the file, checks its kind on the descriptor, then reads that same descriptor into a
 * string. The size from fstat is only a first guess, as the file may change meanwhile; a read that
 * leaves room in the buffer marks the end.
 */
#include "util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace velquor {

std::string read_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, before fstat can refuse
    // it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) throw Error(last_os_error_text());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw Error(last_os_error_text());
    if (S_ISDIR(st.st_mode)) throw Error(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) throw Error(os_error_text(EINVAL));
    // Room for the whole file and one byte more, so the end shows at once.
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = read_fully(fd, {reinterpret_cast<std::uint8_t*>(out.data()) + used, out.size() - used});
        if (n < 0) throw Error(last_os_error_text());
        used += static_cast<std::size_t>(n);
        // A 10-byte file gets 11 bytes of room and ends here with 10 used; had it grown to fill
        // all 11, the buffer would double to 22.
        if (used < out.size()) break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

std::string read_regular_text_file(const std::filesystem::path& path) {
    std::string text = read_regular_file(path);
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace velquor
