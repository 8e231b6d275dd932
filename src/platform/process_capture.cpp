#include "platform/process_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/gather_pace.hpp"
#include "platform/pipe_async_reader.hpp"
#include "platform/pipe_async_writer.hpp"
#include "util/byte_buffer.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {
namespace {

using Clock = std::chrono::steady_clock;
// Both reading and dropping lock the pipe against the program's writes for
// as long as one call takes; in pieces of this size it writes in between.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kPipeSize = 1024 * 1024;
constexpr std::size_t kReserveFrom = 256 * 1024;
// After this much output a stream is read in gathered rounds.
constexpr std::uint64_t kGatherFrom = 256 * 1024;

struct Stream {
    std::string data;
    bool ended = false;
};

// What the helpers share with the capture; they may outlive it.
struct Shared {
    explicit Shared(asio::any_io_executor ex) : wake(ex) {}
    asio::steady_timer wake;  // cancelled whenever a helper finishes
    Stream out, err;
    bool input_done = false;
    std::exception_ptr input_error;  // null, or what the input's write failed with
};

void notify(Shared& s) { s.wake.cancel(); }

// Keeps what fits under the cap; a stream that grows large gets its room at
// once instead of doubling up to it.
void keep(std::string& data, std::string_view bytes, std::size_t cap) {
    if (data.size() >= cap) return;
    const std::size_t take = std::min(bytes.size(), cap - data.size());
    if (data.size() + take > data.capacity() && data.size() >= kReserveFrom) data.reserve(cap);
    data.append(bytes.data(), take);
}

asio::awaitable<void> read_stream(std::shared_ptr<Shared> s, Stream Shared::*which, PipeReader pipe,
                                  std::size_t cap) {
    // A bigger pipe means fewer wake-ups for a program that writes a lot.
    (void)::fcntl(pipe.native_handle(), F_SETPIPE_SZ, kPipeSize);
    const int pipe_size = ::fcntl(pipe.native_handle(), F_GETPIPE_SZ);
    // Where the pipe could not grow, gathering would only make the program wait.
    const bool gather = pipe_size >= kPipeSize;
    auto ex = co_await asio::this_coro::executor;
    AsyncPipeReader reader(ex, std::move(pipe));
    asio::steady_timer pause(ex);
    GatherPace pace(gather ? static_cast<std::size_t>(pipe_size) : 0);
    // Read into before it is looked at: not zeroed first.
    std::vector<char, DefaultInitAllocator<char>> buf(kReadChunk);
    Stream& st = (*s).*which;
    std::uint64_t total = 0;
    try {
        for (;;) {
            // Take what is there now, at most a pipe's worth before a pause.
            std::size_t round = 0;
            bool end = false;
            while (round < kPipeSize) {
                // Past the cap the program's output is drained and dropped.
                const bool full = st.data.size() >= cap;
                const std::optional<std::size_t> n =
                    full ? reader.try_discard(kReadChunk, buf) : reader.try_read(buf);
                if (!n) break;
                if (*n == 0) {
                    end = true;
                    break;
                }
                if (!full) keep(st.data, std::string_view(buf.data(), *n), cap);
                round += *n;
            }
            if (end) break;
            total += round;
            if (gather && round > 0 && total >= kGatherFrom) {
                // Nobody sees the output before the run ends, so the moment
                // it is read does not matter.
                pause.expires_after(pace.after_round(round));
                asio::error_code ec;
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            co_await reader.wait_readable();
        }
    } catch (...) {
        // A read error ends the stream; what was read stays.
    }
    st.ended = true;
    notify(*s);
}

asio::awaitable<void> write_input(std::shared_ptr<Shared> s, PipeWriter pipe, std::string input) {
    try {
        AsyncPipeWriter writer(co_await asio::this_coro::executor, std::move(pipe));
        co_await writer.write_all(input);
    } catch (const OsError& e) {
        // EPIPE: the program stopped reading, which is its own business.
        if (e.errnum() != EPIPE) s->input_error = std::current_exception();
    } catch (const Error&) {
        s->input_error = std::current_exception();
    } catch (...) {
        // The wait for room was cut short: the runtime is stopping.
    }
    s->input_done = true;
    notify(*s);
}

// Waits until the stream has ended or `until` has passed.
asio::awaitable<bool> await_end(Shared& s, const Stream& st, Clock::time_point until) {
    while (!st.ended && Clock::now() < until) {
        s.wake.expires_at(until);
        asio::error_code ec;
        co_await s.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return st.ended;
}

}  // namespace

asio::awaitable<CaptureResult> capture_child(Child& child, CaptureOptions options) {
    const auto start = Clock::now();
    auto ex = co_await asio::this_coro::executor;
    auto s = std::make_shared<Shared>(ex);

    if (auto out = child.take_stdout()) {
        auto reading = read_stream(s, &Shared::out, std::move(*out), options.cap);
        asio::co_spawn(ex, std::move(reading), asio::detached);
    } else {
        s->out.ended = true;
    }
    if (auto err = child.take_stderr()) {
        auto reading = read_stream(s, &Shared::err, std::move(*err), options.cap);
        asio::co_spawn(ex, std::move(reading), asio::detached);
    } else {
        s->err.ended = true;
    }
    if (auto in = child.take_stdin()) {
        if (options.input && !options.input->empty()) {
            auto writing = write_input(s, std::move(*in), std::move(*options.input));
            asio::co_spawn(ex, std::move(writing), asio::detached);
        } else {
            in->close();
            s->input_done = true;
        }
    } else {
        s->input_done = true;
    }

    CaptureResult result;
    std::optional<ExitStatus> status;
    if (options.deadline) {
        auto waiting = child.wait_until(ex, start + *options.deadline);
        status = co_await std::move(waiting);
        if (!status) status = child.try_wait();  // an exit ready at the deadline counts as an exit
        if (!status) {
            try {
                child.kill();
            } catch (...) {
                // It may have ended meanwhile.
            }
            result.timed_out = true;
            auto reaping = child.wait(ex);
            status = co_await std::move(reaping);
        }
    } else {
        auto waiting = child.wait(ex);
        status = co_await std::move(waiting);
    }
    result.status = *status;

    const auto out_until = Clock::now() + options.drain_limit;
    result.out_complete = co_await await_end(*s, s->out, out_until);
    const auto err_until = Clock::now() + options.drain_limit;
    result.err_complete = co_await await_end(*s, s->err, err_until);
    result.out = std::move(s->out.data);
    result.err = std::move(s->err.data);
    if (s->input_error) std::rethrow_exception(s->input_error);
    co_return result;
}

CaptureResult capture_child_to_end(Child& child, CaptureOptions options) {
    asio::io_context io;
    std::optional<CaptureResult> result;
    std::exception_ptr failed;
    asio::co_spawn(io, capture_child(child, std::move(options)), [&](std::exception_ptr e, CaptureResult r) {
        failed = e;
        if (!e) result = std::move(r);
    });
    io.run();
    if (failed) std::rethrow_exception(failed);
    return std::move(*result);
}

}  // namespace velquor::platform
