#pragma once
// Reads of a pipe (or a pseudo terminal's master side) on the asynchronous
// runtime, without holding a thread while waiting. The reader must outlive
// each read it starts; one read at a time. Both reads want a non-empty
// buffer and throw velquor::Error with the system's text on a read error.
//
//   AsyncPipeReader out(executor, std::move(*child.take_stdout()));
//   std::array<char, 8192> buf;
//   auto n = co_await out.read_for(buf, 10ms);
//   if (!n) { /* nothing within 10 ms */ } else if (*n == 0) { /* end */ }
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "platform/pipe.hpp"

namespace velquor::platform {

class AsyncPipeReader {
public:
    AsyncPipeReader(asio::any_io_executor executor, PipeReader reader);
    AsyncPipeReader(AsyncPipeReader&&) noexcept;
    AsyncPipeReader& operator=(AsyncPipeReader&&) noexcept;
    ~AsyncPipeReader();

    // Up to buf.size() bytes, waiting as long as it takes; 0 is end of stream.
    asio::awaitable<std::size_t> read_some(std::span<char> buf);

    // What is there now, without waiting: nullopt when nothing is, else as
    // read_some(). With wait_readable() a reader that drains many bytes at
    // a time can choose when it next waits.
    std::optional<std::size_t> try_read(std::span<char> buf);
    // Everything there now, up to `max` bytes, appended to `out` without
    // waiting (a pseudo terminal gives a few kilobytes a read, so this reads
    // until nothing is left); true once the end of the stream was read.
    bool try_read_all(std::string& out, std::size_t max);
    // As try_read(), but the bytes (up to `max`) are dropped instead of
    // copied out: moved to /dev/null inside the kernel where the descriptor
    // is a pipe, else read into `scratch` and left there.
    std::optional<std::size_t> try_discard(std::size_t max, std::span<char> scratch);
    // Until a read would not have to wait (data, end of stream or an error).
    asio::awaitable<void> wait_readable();
    // How many bytes wait in the pipe now (0 when that cannot be told). Safe
    // beside a read of another thread.
    std::size_t bytes_waiting() const noexcept;

    // As read_some(), but nullopt when nothing arrived within `timeout`.
    // Waiting never consumes data, so a time-out loses no bytes; bytes that
    // are ready when the timer fires are still taken.
    asio::awaitable<std::optional<std::size_t>> read_for(std::span<char> buf,
                                                          std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquor::platform
