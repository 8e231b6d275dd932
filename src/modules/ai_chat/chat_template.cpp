/*
 * Posts a chat's messages to the model server and sorts the reply into a TemplateOutcome.
 * apply_chat_template builds the body and awaits run_template through the runtime; run_template
 * sends the request, gathers head and data through two handlers, then judges them once the send is
 * over. Cancellation is looked at before the body is built, when the send throws and after it
 * returns, so a question cancelled by then ends as Cancelled, not as a failure.
 */
#include "modules/ai_chat/chat_template.hpp"

#include <optional>

#include "modules/ai_chat/chat_events.hpp"
#include "modules/ai_chat/chat_texts.hpp"
#include "net/http_error.hpp"
#include "runtime/cancel_link.hpp"
#include "runtime/runtime.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_chat {
namespace {

TemplateOutcome failure(std::exception_ptr e) {
    TemplateOutcome out;
    out.kind = TemplateOutcome::Kind::Failure;
    out.failure = std::move(e);
    return out;
}

// The text becomes an Error, which describe_request_failure hands on word for word; an HttpError
// would come out there as kLostContact.
TemplateOutcome failure_text(std::string_view text) { return failure(std::make_exception_ptr(Error(std::string(text)))); }

TemplateOutcome run_template(const ServerLink& link, const runtime::CancelToken& cancel,
                             const runtime::CancelToken& exit, std::string body) {
    net::Request request = link.post_json("/apply-template", std::move(body));
    // The limit covers connecting, sending, the server's work and the reply.
    request.limits.total = link.timings.template_limit;

    // The send takes a single token, so both sources are linked into this one. It is declared
    // before the links because locals are destroyed in reverse order: the links go first, while
    // the token they refer to still exists.
    runtime::CancelToken stop;
    runtime::CancelLink by_request(cancel, stop), by_exit(exit, stop);

    std::optional<net::ResponseHead> head;
    std::string reply;
    bool oversized = false;
    net::ResponseHandlers handlers;
    handlers.on_head = [&](const net::ResponseHead& h) {
        head = h;
        return net::Flow::Continue;
    };
    // A success reply may fill 64 MiB, any other 1 MiB. With 1,048,000 bytes held against the
    // 1,048,576 cap, a piece of 1,000 gives its first 576 and the transfer stops.
    handlers.on_data = [&](std::string_view piece) {
        // An error reply is kept only as far as the log needs it.
        const std::size_t cap = head && head->is_success() ? kMaxTemplateReplyBytes : (1u << 20);
        if (reply.size() + piece.size() > cap) {
            reply.append(piece.substr(0, cap - reply.size()));
            oversized = true;
            return net::Flow::Stop;
        }
        reply.append(piece);
        return net::Flow::Continue;
    };

    try {
        link.client->send(request, handlers, stop);
    } catch (const net::HttpError& e) {
        // Checked before the timeout, so a cancelled question wins even when the limit ran out
        // too. The error kind is tested as well because a stop through `exit` leaves `cancel`
        // unset.
        if (cancel.is_cancelled() || e.kind() == net::HttpErrorKind::Cancelled) {
            return TemplateOutcome{TemplateOutcome::Kind::Cancelled, {}, {}};
        }
        if (e.kind() == net::HttpErrorKind::Timeout) return TemplateOutcome{TemplateOutcome::Kind::TimedOut, {}, {}};
        // A failed read of an error reply leaves its text empty.
        if (!head || head->is_success()) return failure(std::current_exception());
        reply.clear();
    }
    // A cancel that came in while the last bytes arrived discards even a complete reply.
    if (cancel.is_cancelled()) return TemplateOutcome{TemplateOutcome::Kind::Cancelled, {}, {}};
    if (!head) return failure_text(kCouldNotAnswer);

    if (head->is_success()) {
        // A cut success reply is refused before parsing; a cut error reply goes on below, where
        // its text serves only the log and the choice of sentence.
        if (oversized) {
            return failure(std::make_exception_ptr(
                net::HttpError(net::HttpErrorKind::Transport, "the template reply is too large", true)));
        }
        json::Value v;
        try {
            v = json::parse(reply);
        } catch (const json::ReadError& e) {
            return failure(std::make_exception_ptr(
                net::HttpError(net::HttpErrorKind::Transport, "error decoding response body: " + e.context(), true)));
        }
        if (const json::Value* prompt = v.find("prompt"); prompt && prompt->is_string()) {
            return TemplateOutcome{TemplateOutcome::Kind::Prompt, prompt->as_string(), {}};
        }
        log::warn(kLogTarget, "[ai] apply-template returned no prompt");
        return failure_text(kCouldNotAnswer);
    }

    // The bytes may be invalid UTF-8, for one because the cap can split a character, so they are
    // repaired before being logged and parsed.
    const std::string text = utf8_lossy(reply);
    log::warn(kLogTarget, "[ai] apply-template failed (HTTP {}): {}", head->status_text(), describe_error_body(text));
    log::debug(kLogTarget, "[ai] apply-template error text: {}", clip_for_log(text));
    return failure_text(error_status_text(head->status, text));
}

}  // namespace

// `link` is held by reference across the await, so the caller must keep it alive until the task
// ends; the other arguments live in the coroutine frame. The texts are sent as given: breaking up
// marker look-alikes is left to the caller.
runtime::Task<TemplateOutcome> apply_chat_template(const ServerLink& link, runtime::CancelToken cancel,
                                                   std::string system, std::vector<ChatTurn> turns,
                                                   std::string question) {
    if (cancel.is_cancelled()) co_return TemplateOutcome{TemplateOutcome::Kind::Cancelled, {}, {}};
    std::string body = template_request_body(system, turns, question);
    // Capturing by reference works because this frame stays suspended, with `cancel` and `body` in
    // it, until the transfer is done. The body is moved out, so the job can run only once.
    auto job = [&link, &cancel, &body](const runtime::CancelToken& exit) {
        return run_template(link, cancel, exit, std::move(body));
    };
    co_return co_await link.rt.spawn_transfer(std::move(job));
}

}  // namespace velquor::ai_chat
