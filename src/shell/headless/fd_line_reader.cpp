#include "shell/headless/fd_line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velquor::shell::headless {

std::optional<std::string_view> FdLineReader::next() {
    for (;;) {
        const std::size_t nl = find_line_end();
        if (nl != std::string::npos) {
            const std::string_view line = std::string_view(buffer_).substr(start_, nl - start_);
            start_ = nl + 1;
            return line;
        }
        if (ended_) {
            if (start_ == buffer_.size()) return std::nullopt;
            const std::string_view line = std::string_view(buffer_).substr(start_);
            start_ = buffer_.size();
            return line;
        }
        if (start_ > 0) {
            buffer_.erase(0, start_);
            looked_to_ -= start_;
            start_ = 0;
        }
        if (!fill()) ended_ = true;
    }
}

bool FdLineReader::line_ready() const noexcept {
    if (find_line_end() != std::string::npos) return true;
    return ended_ && start_ < buffer_.size();
}

// A long line comes in many reads: each search starts where the last one
// stopped, so a line costs one pass over its bytes however it was cut.
std::size_t FdLineReader::find_line_end() const noexcept {
    const std::size_t from = std::max(start_, looked_to_);
    const std::size_t end = buffer_.size();
    const void* hit = from < end ? std::memchr(buffer_.data() + from, '\n', end - from) : nullptr;
    if (hit == nullptr) {
        bytes_scanned_ += end - from;
        looked_to_ = end;
        return std::string::npos;
    }
    const auto nl = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.data());
    bytes_scanned_ += nl + 1 - from;
    // Kept at the line end, not past it: line_ready() finds the end that
    // next() then takes.
    looked_to_ = nl;
    return nl;
}

// Waits until the input has something or the stop descriptor is readable;
// false at a stop or when the wait fails.
bool FdLineReader::wait_for_input() const {
    pollfd watched[2] = {{in_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const nfds_t count = stop_fd_ >= 0 ? 2 : 1;
    for (;;) {
        if (::poll(watched, count, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        return count == 1 || watched[1].revents == 0;
    }
}

// One read's worth of input; false at the end of input, at a stop or on an
// error.
bool FdLineReader::fill() {
    char chunk[64 * 1024];
    if (stop_fd_ >= 0 && !wait_for_input()) return false;
    for (;;) {
        const ssize_t n = ::read(in_fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait_for_input()) return false;
    }
}

}  // namespace velquor::shell::headless
