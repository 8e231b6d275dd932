#pragma once
// Lines from a descriptor, one at a time, until its end. Each wait for
// input is one blocking read (a poll first only when the descriptor is
// non-blocking and has nothing yet), so a lone request costs what a pipe
// echo costs; stops come as the end of input (shell/headless/stop_signals.hpp).
#include <optional>
#include <string>
#include <string_view>

namespace velquor::shell::headless {

class FdLineReader {
public:
    explicit FdLineReader(int in_fd) noexcept : in_fd_(in_fd) {}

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
    std::size_t find_line_end() const noexcept;

    int in_fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    // Where the search for the next line end goes on: the bytes from start_
    // up to here hold none.
    mutable std::size_t looked_to_ = 0;
    mutable std::size_t bytes_scanned_ = 0;
    bool ended_ = false;
};

}  // namespace velquor::shell::headless
