#include "shell/headless/fd_line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace velquor::shell::headless {

std::optional<std::string> FdLineReader::next() {
    for (;;) {
        if (stopped_) return std::nullopt;
        const std::size_t nl = buffer_.find('\n', start_);
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(start_, nl - start_);
            start_ = nl + 1;
            return line;
        }
        if (ended_) {
            if (start_ == buffer_.size()) return std::nullopt;
            std::string line = buffer_.substr(start_);
            start_ = buffer_.size();
            return line;
        }
        if (start_ > 0) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        if (!fill()) ended_ = true;
    }
}

bool FdLineReader::line_ready() const noexcept {
    if (stopped_) return false;
    if (buffer_.find('\n', start_) != std::string::npos) return true;
    return ended_ && start_ < buffer_.size();
}

// One read once input or a stop is there; false at the end of input.
bool FdLineReader::fill() {
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const nfds_t count = stop_fd_ >= 0 ? 2 : 1;
    for (;;) {
        const int rc = ::poll(fds, count, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return false;
        break;
    }
    if (count == 2 && fds[1].revents != 0) {
        stopped_ = true;
        return true;
    }
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

}  // namespace velquor::shell::headless
