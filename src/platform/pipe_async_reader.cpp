#include "platform/pipe_async_reader.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {

struct AsyncPipeReader::Impl {
    asio::any_io_executor ex;
    UniqueFd fd;
    UniqueFd null_sink;
    bool no_splice = false;

    Impl(asio::any_io_executor executor, UniqueFd owned) : ex(std::move(executor)), fd(std::move(owned)) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) throw_os_error(errno);
    }

    // One non-blocking read: bytes (0 = end of stream) or nullopt if none yet.
    std::optional<std::size_t> try_read(std::span<char> buf) {
        for (;;) {
            ssize_t n = ::read(fd.get(), buf.data(), buf.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno == EIO) return 0;  // pty master after the terminal side closed
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            throw_os_error(errno);
        }
    }

    // Splicing to /dev/null drops a pipe's pages without copying them; a
    // descriptor splice does not take (a pseudo terminal) is read instead.
    std::optional<std::size_t> try_discard(std::size_t max, std::span<char> scratch) {
        if (!no_splice) {
            if (!null_sink) null_sink = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
            while (null_sink) {
                const ssize_t n = ::splice(fd.get(), nullptr, null_sink.get(), nullptr, max, SPLICE_F_NONBLOCK);
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
                if (errno != EINVAL && errno != ENOSYS) throw_os_error(errno);
                break;
            }
            no_splice = true;
        }
        return try_read(scratch.first(std::min(scratch.size(), max)));
    }

    // The descriptor sits in the runtime's poller only while a wait is under
    // way: a pipe in an edge-triggered poller reports every single write of
    // the program, which would wake the runtime for each of them even while
    // nobody waits.
    asio::awaitable<void> wait_readable() {
        asio::posix::stream_descriptor sd(ex, fd.get());
        struct Unregister {
            asio::posix::stream_descriptor& sd;
            ~Unregister() { (void)sd.release(); }  // leaves the descriptor open
        } unregister{sd};
        co_await sd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    }
};

AsyncPipeReader::AsyncPipeReader(asio::any_io_executor executor, PipeReader reader)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(reader).release_fd())) {}
AsyncPipeReader::AsyncPipeReader(AsyncPipeReader&&) noexcept = default;
AsyncPipeReader& AsyncPipeReader::operator=(AsyncPipeReader&&) noexcept = default;
AsyncPipeReader::~AsyncPipeReader() = default;

asio::awaitable<std::size_t> AsyncPipeReader::read_some(std::span<char> buf) {
    for (;;) {
        if (auto n = impl_->try_read(buf)) co_return *n;
        co_await impl_->wait_readable();
    }
}

std::optional<std::size_t> AsyncPipeReader::try_read(std::span<char> buf) { return impl_->try_read(buf); }

bool AsyncPipeReader::try_read_all(std::string& out, std::size_t max) {
    constexpr std::size_t kStep = 64 * 1024;
    for (std::size_t got = 0; got < max;) {
        const std::size_t at = out.size();
        out.resize(at + std::min(kStep, max - got));
        std::optional<std::size_t> n;
        try {
            n = impl_->try_read(std::span<char>(out).subspan(at));
        } catch (...) {
            out.resize(at);
            throw;
        }
        out.resize(at + n.value_or(0));
        if (!n) return false;
        if (*n == 0) return true;
        got += *n;
    }
    return false;
}

std::optional<std::size_t> AsyncPipeReader::try_discard(std::size_t max, std::span<char> scratch) {
    return impl_->try_discard(max, scratch);
}

asio::awaitable<void> AsyncPipeReader::wait_readable() { return impl_->wait_readable(); }

std::size_t AsyncPipeReader::bytes_waiting() const noexcept {
    int n = 0;
    return ::ioctl(impl_->fd.get(), FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

asio::awaitable<std::optional<std::size_t>> AsyncPipeReader::read_for(std::span<char> buf,
                                                                      std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    if (auto n = impl_->try_read(buf)) co_return n;
    asio::steady_timer timer(impl_->ex);
    timer.expires_after(timeout);
    for (;;) {
        auto first = co_await (impl_->wait_readable() || timer.async_wait(asio::use_awaitable));
        // Look at the pipe whichever came first: data that is there counts.
        if (auto n = impl_->try_read(buf)) co_return n;
        if (first.index() == 1) co_return std::nullopt;
    }
}

}  // namespace velquor::platform
