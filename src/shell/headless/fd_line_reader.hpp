#pragma once
// Lines from a descriptor, one at a time, until its end or until a second
// descriptor (the stop signals) turns readable, whichever comes first.
#include <optional>
#include <string>

namespace velquor::shell::headless {

class FdLineReader {
public:
    FdLineReader(int in_fd, int stop_fd) noexcept : in_fd_(in_fd), stop_fd_(stop_fd) {}

    // The next line without its line end; nothing at the end of input (a
    // last line without a line end still comes), after a read error, or
    // once stopped.
    std::optional<std::string> next();
    bool stopped() const noexcept { return stopped_; }
    // True when the next call to next() answers without waiting for input.
    bool line_ready() const noexcept;

private:
    bool fill();

    int in_fd_;
    int stop_fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
};

}  // namespace velquor::shell::headless
