#include "platform/pipe_async_writer.hpp"

#include <unistd.h>

#include <cerrno>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/process_signals.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {

struct AsyncPipeWriter::Impl {
    asio::posix::stream_descriptor sd;

    Impl(asio::any_io_executor ex, int fd) : sd(ex, fd) { sd.non_blocking(true); }
};

AsyncPipeWriter::AsyncPipeWriter(asio::any_io_executor executor, PipeWriter writer)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(writer).release_fd().release())) {
    ignore_sigpipe();
}
AsyncPipeWriter::AsyncPipeWriter(AsyncPipeWriter&&) noexcept = default;
AsyncPipeWriter& AsyncPipeWriter::operator=(AsyncPipeWriter&&) noexcept = default;
AsyncPipeWriter::~AsyncPipeWriter() = default;

asio::awaitable<void> AsyncPipeWriter::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(impl_->sd.native_handle(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) throw Error("failed to write whole buffer");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw_os_error(errno);
        co_await impl_->sd.async_wait(asio::posix::stream_descriptor::wait_write, asio::use_awaitable);
    }
}

}  // namespace velquor::platform
