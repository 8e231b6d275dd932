#pragma once
// Opening the files a download reads and writes: never through a symbolic
// link, and only regular files.
#include <fcntl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace velquor::file_download {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept;
    // Closes and reports the close's errno (0 when fine).
    int close() noexcept;

private:
    int fd_ = -1;
};

// open(2) with O_NOFOLLOW, O_CLOEXEC and O_NONBLOCK (a FIFO never blocks the
// open; regular files ignore it) added; refuses anything but a regular
// file. Throws velquor::Error with the system's text ("Too many levels of
// symbolic links (os error 40)" for a link).
UniqueFd open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0644);

// A small regular file read whole, links not followed; nothing when it
// cannot be opened or read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace velquor::file_download
