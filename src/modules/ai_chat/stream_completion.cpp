#include "modules/ai_chat/stream_completion.hpp"

#include <chrono>
#include <exception>
#include <variant>

#include "modules/ai_chat/chat_events.hpp"
#include "modules/ai_chat/chat_texts.hpp"
#include "modules/ai_chat/completion_request.hpp"
#include "modules/ai_chat/repetition_cut.hpp"
#include "runtime/cancel_link.hpp"
#include "runtime/runtime.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_chat {
namespace {

struct HeadTimedOut {};

// Thrown from the tick to end the transfer: the answer did not start in
// time, or a piece was overdue.
struct FirstPieceLate {};
struct PieceOverdue {};

// What the blocking exchange ends with.
using Exchange = std::variant<CompletionResult, HeadTimedOut>;

[[noreturn]] void fail_mid_stream(const json::Value& error) {
    const json::Value* m = error.find("message");
    const std::string message = m && m->is_string() ? m->as_string() : "the assistant stopped unexpectedly";
    log::warn(kLogTarget, "[ai] generation failed mid-stream: {}", describe_server_error(error));
    log::debug(kLogTarget, "[ai] mid-stream error text: {}", clip_for_log(message));
    throw Error(std::string(is_context_size_error(error) ? kTooMuchText : kStoppedPartway));
}

[[noreturn]] void fail_status(const net::ResponseHead& head, std::string_view body_bytes) {
    const std::string text = utf8_lossy(body_bytes);
    log::warn(kLogTarget, "[ai] completion failed (HTTP {}): {}", head.status_text(), describe_error_body(text));
    log::debug(kLogTarget, "[ai] completion error text: {}", clip_for_log(text));
    const std::string_view learner_text = error_status_text(head.status, text);
    if (learner_text == kTooMuchText) throw ContextExceeded(std::string(learner_text));
    throw Error(std::string(learner_text));
}

Exchange run_exchange(const ServerLink& link, const runtime::CancelToken& cancel, const runtime::CancelToken& exit,
                      std::string_view request_id, const CompletionParams& params) {
    net::Request request =
        link.post_json("/completion", completion_request_body(params.prompt, params.n_predict, params.temperature,
                                                              params.json_schema));
    // The server sends the head at once and the first piece only once it
    // has read the whole prompt, which takes long on a slow computer: the
    // head limit covers both, the piece limit the gaps after the first.
    // Both are looked at every tick, on the link's clock.
    const Clock& clock = link.clock();
    const Deadline head = Deadline::in(clock, link.timings.head_limit);
    std::optional<Deadline> next_piece;  // from the last piece's arrival

    // One token for the transfer, raised by the request's cancel or the exit.
    runtime::CancelToken stop;
    runtime::CancelLink by_request(cancel, stop), by_exit(exit, stop);

    CompletionReader reader(*link.events, request_id);
    std::optional<net::ResponseHead> error_head;
    std::string error_body;
    bool cancelled_at_piece = false;
    bool error_body_overdue = false;

    net::ResponseHandlers handlers;
    handlers.on_head = [&](const net::ResponseHead& head) {
        if (!head.is_success()) error_head = head;
        return net::Flow::Continue;
    };
    handlers.on_data = [&](std::string_view piece) {
        if (error_head) {
            // An error reply is read for the log only: a bounded amount.
            const std::size_t room = kMaxErrorBodyBytes - error_body.size();
            error_body.append(piece.substr(0, room));
            return error_body.size() >= kMaxErrorBodyBytes ? net::Flow::Stop : net::Flow::Continue;
        }
        if (cancel.is_cancelled()) {
            cancelled_at_piece = true;
            return net::Flow::Stop;
        }
        // Only events count as the answer going on: the keep-alive comments
        // a frozen server still sends must not hold off the limits. The time
        // is the piece's arrival, read before its events are handed on.
        const std::uint64_t arrived = clock.monotonic_ms();
        const std::uint64_t before = reader.events();
        const bool ended = reader.feed(piece);
        if (reader.events() != before) next_piece = Deadline::from(clock, arrived, link.timings.piece_limit);
        return ended ? net::Flow::Stop : net::Flow::Continue;
    };
    handlers.on_tick = [&] {
        // The error reply's body is due within the head limit too.
        if (error_head) {
            if (head.reached()) {
                error_body_overdue = true;
                throw Error("the error reply took too long");
            }
            return;
        }
        if (!next_piece) {
            if (head.reached()) throw FirstPieceLate{};
        } else if (next_piece->reached()) {
            throw PieceOverdue{};
        }
    };
    auto stalled = [&]() -> Exchange {
        log::warn(kLogTarget, "[ai] no output for {}s; treating as stalled",
                  std::chrono::duration_cast<std::chrono::seconds>(link.timings.piece_limit).count());
        reader.result().stop_type = "stalled";
        return std::move(reader.result());
    };

    try {
        link.client->send(request, handlers, stop);
    } catch (const net::HttpError& e) {
        if (error_head) fail_status(*error_head, error_body);
        if (cancel.is_cancelled() || e.kind() == net::HttpErrorKind::Cancelled) {
            reader.result().stop_type = "cancelled";
            return std::move(reader.result());
        }
        throw;
    } catch (const FirstPieceLate&) {
        if (cancel.is_cancelled()) {
            reader.result().stop_type = "cancelled";
            return std::move(reader.result());
        }
        return HeadTimedOut{};
    } catch (const PieceOverdue&) {
        if (cancel.is_cancelled()) {
            reader.result().stop_type = "cancelled";
            return std::move(reader.result());
        }
        return stalled();
    } catch (const Error&) {
        if (error_body_overdue && error_head) fail_status(*error_head, error_body);
        throw;
    }
    if (error_head) fail_status(*error_head, error_body);
    if (cancelled_at_piece) reader.result().stop_type = "cancelled";
    return std::move(reader.result());
}

}  // namespace

bool CompletionReader::feed(std::string_view bytes) {
    try {
        buffer_.append(bytes);
    } catch (const Error& e) {
        log::warn(kLogTarget, "[ai] generation failed mid-stream: {}", e.context());
        throw Error(std::string(kStoppedPartway));
    }
    for (;;) {
        const std::string_view line = buffer_.take_line_bytes();
        if (line.empty()) return false;
        json::Value event;
        if (!parse_sse_line(line, event)) continue;
        ++events_read_;
        if (handle(event)) return true;
    }
}

bool CompletionReader::handle(const json::Value& event) {
    if (const json::Value* error = event.find("error")) fail_mid_stream(*error);
    if (const json::Value* content = event.find("content"); content && content->is_string() &&
                                                           !content->as_string().empty()) {
        const std::string& piece = content->as_string();
        result_.text += piece;
        emit_chunk(events_, request_id_, piece);
        if (piece.find('\n') != std::string::npos && is_runaway_repetition(result_.text)) {
            log::warn(kLogTarget, "[ai] cut off a runaway repetition after {} chars", utf8_char_count(result_.text));
            result_.text = cut_runaway_repetition(result_.text);
            result_.stop_type = "repetition";
            return true;
        }
    }
    if (const json::Value* tokens = event.find("tokens_evaluated"); tokens && tokens->is_u64()) {
        result_.tokens_evaluated = tokens->as_u64();
    }
    if (const json::Value* stop = event.find("stop"); stop && stop->is_bool() && stop->as_bool()) {
        if (const json::Value* type = event.find("stop_type"); type && type->is_string()) {
            result_.stop_type = type->as_string();
        }
        const json::Value* truncated = event.find("truncated");
        result_.truncated = truncated && truncated->is_bool() && truncated->as_bool();
    }
    return false;
}

runtime::Task<CompletionResult> stream_completion(const ServerLink& link, runtime::CancelToken cancel,
                                                  std::string request_id, CompletionParams params) {
    auto job = [&link, &cancel, &request_id, &params](const runtime::CancelToken& exit) {
        return run_exchange(link, cancel, exit, request_id, params);
    };
    Exchange outcome = co_await link.rt.spawn_transfer(std::move(job));
    if (auto* result = std::get_if<CompletionResult>(&outcome)) co_return std::move(*result);
    // No answer head in time: the server is taken down, the next question starts it again.
    if (link.stop_unresponsive) co_await link.stop_unresponsive();
    throw Error(std::string(kStoppedResponding));
}

}  // namespace velquor::ai_chat
