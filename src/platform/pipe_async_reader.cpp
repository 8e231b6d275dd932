#include "platform/pipe_async_reader.hpp"

#include <unistd.h>

#include <cerrno>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {

struct AsyncPipeReader::Impl {
    asio::posix::stream_descriptor sd;

    Impl(asio::any_io_executor ex, int fd) : sd(ex, fd) { sd.non_blocking(true); }

    // One non-blocking read: bytes (0 = end of stream) or nullopt if none yet.
    std::optional<std::size_t> try_read(std::span<char> buf) {
        for (;;) {
            ssize_t n = ::read(sd.native_handle(), buf.data(), buf.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno == EIO) return 0;  // pty master after the terminal side closed
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            throw Error(os_error_text(errno));
        }
    }
};

AsyncPipeReader::AsyncPipeReader(asio::any_io_executor executor, PipeReader reader)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(reader).release_fd().release())) {}
AsyncPipeReader::AsyncPipeReader(AsyncPipeReader&&) noexcept = default;
AsyncPipeReader& AsyncPipeReader::operator=(AsyncPipeReader&&) noexcept = default;
AsyncPipeReader::~AsyncPipeReader() = default;

asio::awaitable<std::size_t> AsyncPipeReader::read_some(std::span<char> buf) {
    for (;;) {
        if (auto n = impl_->try_read(buf)) co_return *n;
        co_await impl_->sd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    }
}

asio::awaitable<std::optional<std::size_t>> AsyncPipeReader::read_for(std::span<char> buf,
                                                                      std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    if (auto n = impl_->try_read(buf)) co_return n;
    asio::steady_timer timer(impl_->sd.get_executor());
    timer.expires_after(timeout);
    for (;;) {
        auto first = co_await (
            impl_->sd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable) ||
            timer.async_wait(asio::use_awaitable));
        // Look at the pipe whichever came first: data that is there counts.
        if (auto n = impl_->try_read(buf)) co_return n;
        if (first.index() == 1) co_return std::nullopt;
    }
}

}  // namespace velquor::platform
