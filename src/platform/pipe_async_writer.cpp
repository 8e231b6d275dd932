/*
 * Sends a whole buffer through a non-blocking pipe from a coroutine. write_all tries the write
 * first and suspends only when the pipe is full; the wait moves no data, so the loop goes back to
 * the write after each wake-up.
 */
#include "platform/pipe_async_writer.hpp"

#include <cerrno>
#include <cstdint>
#include <span>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/process_signals.hpp"
#include "util/fd_io.hpp"

namespace velquor::platform {

struct AsyncPipeWriter::Impl {
    asio::posix::stream_descriptor sd;

    // A full pipe must answer EAGAIN, which write_all turns into a wait, instead of blocking the
    // thread.
    Impl(asio::any_io_executor ex, int fd) : sd(ex, fd) { sd.non_blocking(true); }
};

AsyncPipeWriter::AsyncPipeWriter(asio::any_io_executor executor, PipeWriter writer)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(writer).release_fd().release())) {
    // By default SIGPIPE would end the process before write_all could throw.
    ignore_sigpipe();
}
AsyncPipeWriter::AsyncPipeWriter(AsyncPipeWriter&&) noexcept = default;
AsyncPipeWriter& AsyncPipeWriter::operator=(AsyncPipeWriter&&) noexcept = default;
AsyncPipeWriter::~AsyncPipeWriter() = default;

asio::awaitable<void> AsyncPipeWriter::write_all(std::string_view bytes) {
    std::span left(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    for (;;) {
        const int err = write_advancing(impl_->sd.native_handle(), left);
        if (err == 0) co_return;
        if (err != EAGAIN && err != EWOULDBLOCK) throw_write_failure(err);
        co_await impl_->sd.async_wait(asio::posix::stream_descriptor::wait_write, asio::use_awaitable);
    }
}

}  // namespace velquor::platform
