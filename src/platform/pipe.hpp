#pragma once
// The application's ends of a child's standard streams (and of a pseudo
// terminal's master side). Blocking operations; see pipe_async_reader.hpp for
// reads on the asynchronous runtime. One user at a time per object.
//
// Failures throw velquor::Error with the system's text, e.g.
// "Broken pipe (os error 32)".
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "util/unique_fd.hpp"

namespace velquor::platform {

class PipeReader {
public:
    explicit PipeReader(UniqueFd fd) noexcept : fd_(std::move(fd)) {}

    // Up to buf.size() bytes, waiting as long as it takes. 0 means end of
    // stream: every writer has closed its end (EIO, which a pseudo terminal's
    // master reports once the terminal side is closed, counts as that too).
    std::size_t read(std::span<char> buf);

    // As read(), but nullopt when nothing could be read within `timeout`.
    // Nothing is lost by a time-out: the bytes stay for a later read.
    std::optional<std::size_t> read_for(std::span<char> buf, std::chrono::milliseconds timeout);

    int native_handle() const noexcept { return fd_.get(); }
    UniqueFd release_fd() && noexcept { return std::move(fd_); }

private:
    UniqueFd fd_;
};

class PipeWriter {
public:
    explicit PipeWriter(UniqueFd fd);

    // Writes every byte, waiting for room as needed. A reader that has gone
    // away gives "Broken pipe (os error 32)", never a SIGPIPE.
    void write_all(std::string_view bytes);
    // Writes are not buffered here, so there is nothing to push out; kept so
    // that callers can follow the write-then-flush pattern.
    void flush() {}
    // Closes the end now (the reader then sees end of stream).
    void close() noexcept { fd_.reset(); }

    int native_handle() const noexcept { return fd_.get(); }
    UniqueFd release_fd() && noexcept { return std::move(fd_); }

private:
    UniqueFd fd_;
};

// A pipe of this process's own, both ends closed on exec. Throws
// velquor::Error with the system's text when none can be made.
struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};
PipeEnds new_pipe();

}  // namespace velquor::platform
