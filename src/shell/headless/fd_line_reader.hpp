#pragma once
// Lines from a descriptor, one at a time, until its end. Each wait for
// input is one poll() on the input and on a stop descriptor
// (shell/headless/stop_signals.hpp), then a read; once the stop descriptor
// is readable the input counts as ended, even with bytes waiting. Without a
// stop descriptor a wait is a plain read (a poll only when the input is
// non-blocking and has nothing yet).
#include <optional>
#include <string>
#include <string_view>

namespace velquor::shell::headless {

class FdLineReader {
public:
    explicit FdLineReader(int in_fd, int stop_fd = -1) noexcept : in_fd_(in_fd), stop_fd_(stop_fd) {}

    // The next line without its line end, valid until the next call;
    // nothing at the end of input (a last line without a line end still
    // comes) or after a read error.
    std::optional<std::string_view> next();
    // True when the next call to next() answers without waiting for input.
    bool line_ready() const noexcept;
    // Bytes the search for line ends has looked at so far: each byte once,
    // however many reads a line took.
    std::size_t bytes_scanned() const noexcept { return bytes_scanned_; }

private:
    bool fill();
    bool wait_for_input() const;
    std::size_t find_line_end() const noexcept;

    int in_fd_;
    int stop_fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    // Where the search for the next line end goes on: the bytes from start_
    // up to here hold none.
    mutable std::size_t looked_to_ = 0;
    mutable std::size_t bytes_scanned_ = 0;
    bool ended_ = false;
};

}  // namespace velquor::shell::headless
