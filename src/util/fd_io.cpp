/*
 * Moves whole buffers through descriptors whose calls may transfer only a part, and turns the
 * outcome into a count, an error code or an exception. The reads share one loop and the writes
 * another, each taking the actual system call as a parameter. Write results pass through the
 * failure helpers, which keep kWroteNothing apart from real errno values.
 */
#include "util/fd_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/error.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace velquor {

namespace {

// Calls read_at(place, size, offset) until `into` is full or the input ends;
// the bytes read, or -1 with errno.
template <typename ReadAt>
ssize_t fill(std::span<std::uint8_t> into, ReadAt read_at) noexcept {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t n = read_at(into.data() + filled, into.size() - filled, static_cast<off_t>(filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            // The count of bytes already placed in the buffer is lost here; the caller sees only
            // the failure.
            return -1;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

// Calls write_some(data, size), which answers as write(2) does, until `left`
// is empty or a write fails.
template <typename WriteSome>
int write_loop(std::span<const std::uint8_t>& left, WriteSome write_some) noexcept {
    while (!left.empty()) {
        const ssize_t n = write_some(left.data(), left.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return kWroteNothing;
        // The clamp keeps subspan within its precondition should a supplied write call claim more
        // than it was offered.
        left = left.subspan(std::min(static_cast<std::size_t>(n), left.size()));
    }
    return 0;
}

}  // namespace

ssize_t read_fully(int fd, std::span<std::uint8_t> into) noexcept {
    return fill(into, [fd](std::uint8_t* p, std::size_t n, off_t) { return ::read(fd, p, n); });
}

ssize_t pread_fully(int fd, std::span<std::uint8_t> into, off_t at) noexcept {
    // Each retry resumes at `at` plus the bytes already read: with at = 100 and 30 read, the next
    // call reads from 130.
    return fill(into, [fd, at](std::uint8_t* p, std::size_t n, off_t done) { return ::pread(fd, p, n, at + done); });
}

// `bytes` is this function's own copy of the span, so advancing it leaves the caller's view whole.
int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept { return write_advancing(fd, bytes); }

int write_advancing(int fd, std::span<const std::uint8_t>& left) noexcept {
    return write_loop(left, [fd](const std::uint8_t* data, std::size_t size) { return ::write(fd, data, size); });
}

int write_advancing(int fd, std::span<const std::uint8_t>& left, const WriteCall& write_call) noexcept {
    return write_loop(left, [fd, &write_call](const std::uint8_t* data, std::size_t size) {
        return write_call(fd, data, size);
    });
}

int write_all(int fd, std::string_view bytes) noexcept {
    return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string write_failure_text(int err) {
    return err == kWroteNothing ? std::string("failed to write whole buffer") : os_error_text(err);
}

void throw_write_failure(int err) {
    // kWroteNothing must be sorted out first, since it is no errno value for the system's texts.
    if (err == kWroteNothing) throw Error(write_failure_text(err));
    throw_os_error(err);
}

std::exception_ptr write_failure_cause(int err) {
    if (err == kWroteNothing) return std::make_exception_ptr(Error(write_failure_text(err)));
    return os_error_cause(err);
}

int write_all_and_sync(int fd, std::span<const std::uint8_t> bytes) noexcept {
    // A failed write returns before fsync, so its code is the one reported.
    if (const int err = write_all(fd, bytes); err != 0) return err;
    return ::fsync(fd) == 0 ? 0 : errno;
}

void sync_folder(const std::filesystem::path& folder) noexcept {
    // A bare file name has an empty parent path, which open would reject, hence ".".
    const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

}  // namespace velquor
