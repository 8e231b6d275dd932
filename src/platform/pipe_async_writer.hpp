#pragma once
// Writes to a pipe (a child's standard input) on the asynchronous runtime:
// a reader that is slow to take the bytes holds no thread while the write
// waits for room. One write at a time; the writer must outlive it.
//
//   AsyncPipeWriter in(executor, std::move(*child.take_stdin()));
//   co_await in.write_all("5\n");   // "Broken pipe (os error 32)" once the child closed its end
#include <memory>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "platform/pipe.hpp"

namespace velquor::platform {

class AsyncPipeWriter {
public:
    AsyncPipeWriter(asio::any_io_executor executor, PipeWriter writer);
    AsyncPipeWriter(AsyncPipeWriter&&) noexcept;
    AsyncPipeWriter& operator=(AsyncPipeWriter&&) noexcept;
    ~AsyncPipeWriter();

    // Every byte, waiting for room as needed. Throws velquor::Error with the
    // system's text.
    asio::awaitable<void> write_all(std::string_view bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquor::platform
