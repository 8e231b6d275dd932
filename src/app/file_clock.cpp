/*
 * Serves clock readings out of a file that is opened and parsed afresh on every call. The
 * constructor insists on a first reading; after that a failed read leaves the cached pair as it
 * was. Later readings replace both times together under mutex_.
 */
#include "app/file_clock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/unique_fd.hpp"

namespace velquor::app {
namespace {

std::optional<std::pair<std::uint64_t, std::uint64_t>> read_times(const std::filesystem::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::array<std::uint8_t, 128> buf{};
    const ssize_t n = read_fully(fd.get(), buf);
    if (n <= 0) return std::nullopt;
    const char* p = reinterpret_cast<const char*>(buf.data());
    const char* end = p + n;
    std::uint64_t wall = 0, mono = 0;
    auto r = std::from_chars(p, end, wall);
    // "1000 250" gives wall 1000 and monotonic 250. Exactly one space must separate the numbers,
    // and the end is tested before *r.ptr is read.
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return std::nullopt;
    r = std::from_chars(r.ptr + 1, end, mono);
    // Text after the second number is not looked at, so a final newline does no harm.
    if (r.ec != std::errc()) return std::nullopt;
    return std::pair{wall, mono};
}

}  // namespace

FileClock::FileClock(std::filesystem::path file) : file_(std::move(file)) {
    const auto times = read_times(file_);
    if (!times) throw Error("the test clock file " + file_.string() + " holds no reading");
    wall_ = times->first;
    monotonic_ = times->second;
}

// Call with mutex_ held; the cached times are mutable so that the const readings can update them.
void FileClock::refresh() const {
    if (const auto times = read_times(file_)) {
        wall_ = times->first;
        monotonic_ = times->second;
    }
}

std::uint64_t FileClock::wall_ms() const {
    std::lock_guard lock(mutex_);
    refresh();
    return wall_;
}

std::uint64_t FileClock::monotonic_ms() const {
    std::lock_guard lock(mutex_);
    refresh();
    return monotonic_;
}

}  // namespace velquor::app
