// The two output pumps of an interactive program.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "modules/process_manager/output_buffer.hpp"
#include "modules/process_manager/output_order.hpp"
#include "modules/process_manager/session.hpp"
#include "platform/gather_pace.hpp"
#include "platform/pipe_async_reader.hpp"
#include "shell/paced_pipe.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/outermost_message.hpp"

namespace velquor::process_manager::detail {
namespace {

constexpr std::chrono::milliseconds kQuiet{10};
// After this much output a program counts as writing a lot, and its pipe
// grows so that its output can gather between rounds of reads.
constexpr std::uint64_t kGatherFrom = 256 * 1024;
constexpr int kBusyPipeSize = 256 * 1024;
constexpr std::size_t kLongestRound = 1024 * 1024;
constexpr std::chrono::microseconds kShortPause{50};

// The pipe's size after asking for a bigger one (which the user's limits
// may refuse).
std::size_t grow_pipe(int fd) {
    (void)::fcntl(fd, F_SETPIPE_SZ, kBusyPipeSize);
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : 64 * 1024;
}

// Marks the pump done however it ends, even when its task is destroyed.
struct DoneOnExit {
    std::shared_ptr<PumpsLeft> pumps;
    ~DoneOnExit() { pumps->one_done(); }
};

}  // namespace

void emit_output(shell::EventSink& sink, const std::string& session_id, std::string_view type,
                 const std::string& data, const std::shared_ptr<shell::EventFlow>& flow) {
    json::Object payload{{"session_id", session_id}, {"output_type", std::string(type)}, {"data", data}};
    const std::string text = json::write(json::Value(std::move(payload)));
    if (flow) sink.emit_paced(kEvent, text, flow);
    else sink.emit(kEvent, text);
}

runtime::Task<void> pump_output(std::shared_ptr<shell::EventSink> sink, std::string session_id,
                                platform::PipeReader pipe, Stream stream, std::shared_ptr<PumpsLeft> pumps,
                                std::shared_ptr<shell::EventFlow> flow, std::shared_ptr<OutputOrder> order) {
    PumpsLeft& progress = *pumps;
    DoneOnExit done{std::move(pumps)};
    const bool out = stream == Stream::Out;
    const std::string_view type = out ? "stdout" : "stderr";
    if (out) log::info(kLogTarget, "[ProcessManager] stdout monitor started for session: {}", session_id);

    // After a read only the standard-output pump logs how the send went.
    auto send = [&](const std::string& text, bool after_read) {
        if (out && after_read) log::info(kLogTarget, "[ProcessManager] stdout emitting {} bytes", text.size());
        progress.sends.fetch_add(1);
        try {
            emit_output(*sink, session_id, type, text, flow);
            if (out && after_read) log::debug(kLogTarget, "[ProcessManager] Event emitted successfully");
        } catch (...) {
            if (out && after_read)
                log::error(kLogTarget, "[ProcessManager] Failed to emit event: {}",
                           outermost_message(std::current_exception()));
        }
    };

    const int fd = pipe.native_handle();
    auto ex = co_await asio::this_coro::executor;
    platform::AsyncPipeReader reader(ex, std::move(pipe));
    // The error output waits for the standard output written before it;
    // the standard output tells how far it has got, until its reader ends.
    struct Detach {
        OutputOrder* order;
        ~Detach() {
            if (order) order->detach();
        }
    } detach{out ? order.get() : nullptr};
    if (out) order->attach(reader);
    shell::PacedPipe::Ahead ahead;
    shell::PacedPipe::ReadNow read_now;
    if (out) read_now = [&](std::string& into, std::size_t max) { return order->read(reader, into, max); };
    else ahead = [&order] { return order->caught_up(); };
    shell::PacedPipe paced(*flow, reader, std::move(ahead), std::move(read_now));
    OutputBuffer buffer;
    // What of the standard output has gone to the page, for the error pump.
    std::uint64_t handed = 0;
    auto tell_handed_on = [&](std::uint64_t read_so_far) {
        if (!out) return;
        const std::uint64_t now = read_so_far - buffer.unsent_bytes();
        if (now > handed) order->handed_on(now - handed);
        handed = std::max(handed, now);
    };
    asio::steady_timer pause(ex);
    std::optional<platform::GatherPace> pace;  // once the program writes a lot
    std::size_t round = 0;                     // bytes read since the pipe was last empty
    std::uint64_t total = 0;
    bool grown = false;
    std::string read;
    for (;;) {
        std::exception_ptr failure;
        shell::PacedPipe::Read got;
        bool paused = false;
        read.clear();
        try {
            // What the page has not taken yet stays in the pipe: the
            // program then waits on its own write. What gathered there
            // meanwhile goes to the page as one event, so a slow page gets
            // fewer, larger events instead of falling further behind.
            got = co_await paced.read_now(read);
            // More of the output of a program held by the page can then
            // gather in its pipe.
            if (paced.ever_held() && !grown) (void)grow_pipe(fd);
            grown = grown || paced.ever_held();
            if (got.bytes > 0 || got.ended) {
                if (got.bytes > 0 && round >= kLongestRound) {
                    // A program writing faster than it is read: the pipe is
                    // never empty, so let the runtime's other work in.
                    pause.expires_after(pace ? pace->after_round(round) : kShortPause);
                    round = 0;
                    asio::error_code ec;
                    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                }
            } else if (round > 0 && total >= kGatherFrom) {
                // The pipe is empty after a busy spell: let the output
                // gather for a moment instead of waking for every write.
                if (!pace) pace.emplace(grow_pipe(fd));
                flow->pass_turn();
                pause.expires_after(pace->after_round(round));
                round = 0;
                asio::error_code ec;
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                paused = true;
            } else {
                round = 0;
                // Nothing waiting to be sent: no timer, so an idle program
                // costs nothing.
                std::optional<std::chrono::milliseconds> quiet;
                if (buffer.has_unsent()) quiet = kQuiet;
                got = co_await paced.read_when_written(read, quiet);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log::error(kLogTarget, "[ProcessManager] Error reading {}{}",
                       (out ? "stdout: " : "stderr: "), outermost_message(failure));
            break;
        }
        if (paused) continue;
        if (!read.empty()) {
            round += read.size();
            total += read.size();
            if (auto text = buffer.add(read)) send(*text, true);
            tell_handed_on(total);
        }
        if (got.ended) {
            if (auto text = buffer.finish()) send(*text, false);
            tell_handed_on(total);
            if (out) log::info(kLogTarget, "[ProcessManager] stdout EOF reached");
            break;
        }
        if (got.timed_out) {
            if (auto text = buffer.on_quiet()) {
                if (out) log::info(kLogTarget, "[ProcessManager] stdout flushing {} bytes on timeout", text->size());
                send(*text, false);
            }
            tell_handed_on(total);
        }
    }
    flow->pass_turn();
    if (out) log::info(kLogTarget, "[ProcessManager] stdout monitor ended for session: {}", session_id);
}

}  // namespace velquor::process_manager::detail
