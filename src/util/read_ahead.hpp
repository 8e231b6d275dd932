#pragma once
// Reading a large part of a file into a buffer, piece by piece, while the
// caller works on the pieces already read: a thread of its own copies the
// next pieces out of the page cache as the caller handles the current one,
// so the read overlaps the caller's pass instead of adding to it.
// Guarantees:
//  - pieces come to the caller in order, each one whole (the last one may be
//    shorter), read with pread(2) from `offset` on, never past into.size();
//  - the caller never waits on a piece nobody has started: one the reader
//    has not taken yet the caller reads itself, so a busy machine that
//    leaves the reader no core costs no more than reading in one thread;
//  - the reader stays at most `lead` bytes ahead of the piece the caller is
//    on, so the bytes it hands over are still in the processor's cache;
//  - stop() (and the destructor) ends the reader between two reads and waits
//    for it: nothing is written into `into` afterwards;
//  - without a thread (asked for, or none could be started) every piece is
//    read on the caller's thread: the same answers.
// One caller drives it; nothing throws.
//
//   ReadAhead ahead(fd, 0, buffer, 256 << 10, 4 << 20);
//   while (auto piece = ahead.next()) {
//       if (piece->empty()) return 0;  // all read
//       work_on(*piece);
//   }
//   return ahead.error();  // 0: the file ended early
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>

namespace velquor {

class ReadAhead {
public:
    enum class Mode { own_thread, callers_thread };

    // `piece` (> 0) is the size of a piece.
    ReadAhead(int fd, off_t offset, std::span<std::uint8_t> into, std::size_t piece, std::size_t lead,
              Mode mode = Mode::own_thread) noexcept;
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next piece once it is in place (the caller is then done with the
    // one before); an empty span once `into` is full; nothing once the file
    // ended early or a read failed (see error()), and nothing more after.
    std::optional<std::span<std::uint8_t>> next() noexcept;
    // The errno of the read that failed, once next() answered nothing; 0
    // when the file ended before `into` was full.
    int error() const noexcept { return error_; }
    void stop() noexcept;

    bool has_own_thread() const noexcept { return reader_.joinable(); }

private:
    // Piece `index` read whole: 0, the errno of a failed read, or -1 when
    // the file ended first.
    int fill(std::size_t index) noexcept;
    std::span<std::uint8_t> piece_at(std::size_t index) const noexcept;
    void read_on_own_thread() noexcept;
    // Piece `index` that the reader took: in place, or false with error_.
    bool wait_for_reader(std::size_t index) noexcept;

    const int fd_;
    const off_t offset_;
    const std::span<std::uint8_t> into_;
    const std::size_t piece_;
    const std::size_t count_;        // pieces in all
    const std::size_t lead_pieces_;  // how many the reader may be ahead

    std::atomic<std::size_t> next_free_{0};  // the first piece nobody has taken
    std::atomic<std::size_t> caller_at_{0};  // the piece the caller is on
    // Pieces up to this one (times two) the reader has finished, plus one
    // once it has ended: the caller waits on the one word for both.
    std::atomic<std::uint64_t> reader_through_{0};
    std::atomic<bool> stopping_{false};
    int reader_error_ = 0;  // of the piece it failed on; set before it ends
    std::size_t at_ = 0;    // the caller's next piece
    bool failed_ = false;
    int error_ = 0;
    std::thread reader_;
};

}  // namespace velquor
