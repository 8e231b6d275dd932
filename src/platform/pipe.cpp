#include "platform/pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "platform/process_signals.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` or the timeout passes (-1: no limit).
// True when ready (a hang-up or error counts: the next call reports it).
bool wait_ready(int fd, short events, int timeout_ms) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, timeout_ms);
        if (r > 0) {
            if (p.revents & POLLNVAL) throw_os_error(EBADF);
            return true;
        }
        if (r == 0) return false;
        if (errno != EINTR) throw_os_error(errno);
    }
}

int remaining_ms(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Round up so that a short remainder still waits instead of spinning.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

// One read() attempt: bytes (0 = end of stream), or nullopt when the
// descriptor is non-blocking and has nothing yet.
std::optional<std::size_t> read_once(int fd, std::span<char> buf) {
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EIO) return 0;  // pty master after the terminal side closed
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        throw_os_error(errno);
    }
}

}  // namespace

std::size_t PipeReader::read(std::span<char> buf) {
    for (;;) {
        if (auto n = read_once(fd_.get(), buf)) return *n;
        // Non-blocking (a shared pty description, say): wait for data.
        wait_ready(fd_.get(), POLLIN, -1);
    }
}

std::optional<std::size_t> PipeReader::read_for(std::span<char> buf, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!wait_ready(fd_.get(), POLLIN, remaining_ms(deadline))) return std::nullopt;
        if (auto n = read_once(fd_.get(), buf)) return *n;
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

PipeWriter::PipeWriter(UniqueFd fd) : fd_(std::move(fd)) { ignore_sigpipe(); }

void PipeWriter::write_all(std::string_view bytes) {
    std::span left(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    for (;;) {
        const int err = write_advancing(fd_.get(), left);
        if (err == 0) return;
        if (err != EAGAIN && err != EWOULDBLOCK) throw_write_failure(err);
        // Non-blocking (a shared pty description, say): wait for room.
        wait_ready(fd_.get(), POLLOUT, -1);
    }
}

PipeEnds new_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_os_error(errno);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace velquor::platform
