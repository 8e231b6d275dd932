#include "util/read_ahead.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "util/fd_io.hpp"

namespace velquor {
namespace {

constexpr std::uint64_t kEnded = 1;

// The errno of a failed read kept apart from "the file ended first".
constexpr int kEndedEarly = -1;

}  // namespace

ReadAhead::ReadAhead(int fd, off_t offset, std::span<std::uint8_t> into, std::size_t piece, std::size_t lead,
                     Mode mode) noexcept
    : fd_(fd),
      offset_(offset),
      into_(into),
      piece_(std::max<std::size_t>(piece, 1)),
      count_((into.size() + piece_ - 1) / piece_),
      lead_pieces_(std::max<std::size_t>(lead / piece_, 1)) {
    if (mode != Mode::own_thread || count_ < 2) return;
    try {
        reader_ = std::thread([this] { read_on_own_thread(); });
    } catch (const std::system_error&) {
        // No thread to be had: every piece is read on the caller's thread.
    }
}

ReadAhead::~ReadAhead() { stop(); }

std::span<std::uint8_t> ReadAhead::piece_at(std::size_t index) const noexcept {
    const std::size_t start = index * piece_;
    return into_.subspan(start, std::min(piece_, into_.size() - start));
}

int ReadAhead::fill(std::size_t index) noexcept {
    const std::span<std::uint8_t> piece = piece_at(index);
    const ssize_t n = pread_fully(fd_, piece, offset_ + static_cast<off_t>(index * piece_));
    if (n < 0) return errno;
    return static_cast<std::size_t>(n) < piece.size() ? kEndedEarly : 0;
}

void ReadAhead::read_on_own_thread() noexcept {
    while (!stopping_.load(std::memory_order_acquire)) {
        const std::size_t caller_at = caller_at_.load(std::memory_order_acquire);
        std::size_t index = next_free_.load(std::memory_order_relaxed);
        if (index >= count_) break;
        if (index >= caller_at + lead_pieces_) {
            caller_at_.wait(caller_at, std::memory_order_acquire);
            continue;
        }
        if (!next_free_.compare_exchange_weak(index, index + 1, std::memory_order_relaxed)) continue;
        const int result = fill(index);
        if (result != 0) {
            reader_error_ = result;
            // The error before the end that announces it.
            reader_through_.fetch_or(kEnded, std::memory_order_release);
            reader_through_.notify_one();
            return;
        }
        // The piece's bytes before the count that hands them over.
        reader_through_.store(std::uint64_t{index + 1} << 1, std::memory_order_release);
        reader_through_.notify_one();
    }
    reader_through_.fetch_or(kEnded, std::memory_order_release);
    reader_through_.notify_one();
}

bool ReadAhead::wait_for_reader(std::size_t index) noexcept {
    for (;;) {
        const std::uint64_t through = reader_through_.load(std::memory_order_acquire);
        if ((through >> 1) > index) return true;
        if ((through & kEnded) != 0) {
            // It took this piece, so it ended on it.
            error_ = reader_error_ == kEndedEarly ? 0 : reader_error_;
            return false;
        }
        reader_through_.wait(through, std::memory_order_acquire);
    }
}

std::optional<std::span<std::uint8_t>> ReadAhead::next() noexcept {
    if (failed_) return std::nullopt;
    if (at_ > 0 && reader_.joinable()) {
        caller_at_.store(at_, std::memory_order_release);
        caller_at_.notify_one();
    }
    if (at_ == count_) return std::span<std::uint8_t>{};
    const std::size_t index = at_;
    // Every piece before this one is taken, so next_free_ is this one (not
    // taken yet: read it here) or beyond (the reader has it).
    std::size_t expected = index;
    if (next_free_.compare_exchange_strong(expected, index + 1, std::memory_order_relaxed)) {
        const int result = fill(index);
        if (result != 0) error_ = result == kEndedEarly ? 0 : result;
        failed_ = result != 0;
    } else {
        failed_ = !wait_for_reader(index);
    }
    if (failed_) return std::nullopt;
    ++at_;
    return piece_at(index);
}

void ReadAhead::stop() noexcept {
    if (!reader_.joinable()) return;
    stopping_.store(true, std::memory_order_release);
    // A change the reader, if it waits for room, wakes to.
    caller_at_.fetch_add(1, std::memory_order_release);
    caller_at_.notify_one();
    reader_.join();
}

}  // namespace velquor
