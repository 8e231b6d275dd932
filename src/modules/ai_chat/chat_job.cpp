#include "modules/ai_chat/chat_job.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include <asio/experimental/awaitable_operators.hpp>

#include "modules/ai_chat/chat_events.hpp"
#include "modules/ai_chat/chat_template.hpp"
#include "modules/ai_chat/chat_texts.hpp"
#include "modules/ai_chat/prompt_building.hpp"
#include "modules/ai_chat/stream_completion.hpp"
#include "modules/ai_server/server_start.hpp"
#include "modules/ai_server/server_stop.hpp"
#include "net/http_error.hpp"
#include "runtime/cancelled.hpp"
#include "runtime/runtime.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_chat {
namespace {

using namespace asio::experimental::awaitable_operators;
using ai_server::ActiveRequest;
using ai_server::AiServer;

constexpr std::uint32_t kMaxPredict = 32'768;
constexpr std::uint32_t kDefaultPredict = 512;

// The outcome of the server start that the chat job started and may stop
// waiting for: the start itself always runs to its end.
struct StartState {
    std::mutex mutex;
    bool done = false;
    std::exception_ptr error;
    runtime::Notify finished;
};

// Returns when the start ended well; throws its failure, or Cancelled when
// the question was cancelled first (looked at first on every wake-up).
runtime::Task<void> poll_start_or_cancel(const ActiveRequest& active, StartState& start) {
    for (;;) {
        auto start_ticket = start.finished.listen();
        if (active.cancelled()) throw ai_server::Cancelled();
        bool done = false;
        std::exception_ptr error;
        {
            std::lock_guard lock(start.mutex);
            done = start.done;
            error = start.error;
        }
        if (error) std::rethrow_exception(error);
        if (done) co_return;
        co_await (runtime::cancelled(active.token()) || start.finished.wait(start_ticket));
    }
}

// 1-3. The server, started by a task of its own that a cancel never stops,
// and how to reach it.
runtime::Task<ai_server::ServerEndpoint> running_server(const ChatRequest& request, std::shared_ptr<AiServer> server,
                                                        std::shared_ptr<ActiveRequest> active) {
    auto start = std::make_shared<StartState>();
    auto starter = [server, explicit_start = !request.background, start]() -> runtime::Task<void> {
        std::exception_ptr error;
        try {
            co_await ai_server::start_server_task(server, explicit_start);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(start->mutex);
            start->done = true;
            start->error = error;
        }
        start->finished.notify_all();
    };
    server->rt.spawn(std::move(starter));
    co_await poll_start_or_cancel(*active, *start);

    std::optional<ai_server::ServerEndpoint> endpoint = co_await ai_server::server_endpoint(*server);
    if (!endpoint) throw Error(std::string(kNotRunning));
    co_return std::move(*endpoint);
}

// Every request of the link goes only to the process we started: one that
// died since may have left its port to another program.
ServerLink link_to(const std::shared_ptr<AiServer>& server, const ai_server::ServerEndpoint& endpoint) {
    return ServerLink(
        server->rt, endpoint.port, endpoint.pid, endpoint.api_key, server->events,
        [server]() -> runtime::Task<void> { co_await ai_server::restart_unresponsive_server(*server); },
        server->settings.chat, server->settings.clock);
}

// How a request found no server of ours before any answer: nobody listened
// any more (refused, or reset before an answer), or the connection was not
// to our server and nothing was sent.
enum class Loss { None, Gone, NotOurs };

Loss loss_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const net::HttpError& e) {
        if (e.kind() == net::HttpErrorKind::PeerRefused) return Loss::NotOurs;
        if (e.kind() == net::HttpErrorKind::Connect ||
            (e.kind() == net::HttpErrorKind::Transport && !e.head_received()))
            return Loss::Gone;
    } catch (...) {
    }
    return Loss::None;
}

// Stops the lost server; true when it had ended on its own.
runtime::Task<bool> stop_lost(AiServer& server, Loss loss) {
    return ai_server::stop_lost_server(server,
                                       loss == Loss::NotOurs ? "its port is another program's" : "it no longer listens");
}

// The text of a question that ends with its server lost (`ended`: on its own).
std::string lost_text(const AiServer& server, Loss loss, bool ended) {
    if (const std::uint64_t left_ms = server.lost_backoff.wait_left_ms(); left_ms > 0)
        return ai_server::keeps_stopping_text(left_ms);
    // Another program at its port is named even when ours ended too: what
    // the learner should know is that the question went nowhere.
    if (loss == Loss::NotOurs) return std::string(kTakenOver);
    if (ended) return std::string(kStopped);
    return std::string(kLostContact);
}

// One completion round; a server lost before it answered is stopped and the
// question ends with a text that names what happened.
runtime::Task<CompletionResult> completion_round(const ServerLink& link, AiServer& server, const ActiveRequest& active,
                                                 const std::string& request_id, CompletionParams params) {
    std::exception_ptr failure;
    try {
        co_return co_await stream_completion(link, active.token(), request_id, std::move(params));
    } catch (...) {
        failure = std::current_exception();
    }
    const Loss loss = loss_of(failure);
    if (loss == Loss::None || active.cancelled()) std::rethrow_exception(failure);
    const bool ended = co_await stop_lost(server, loss);
    throw Error(lost_text(server, loss, ended));
}

runtime::Task<ChatOutcome> answer_question(const ChatRequest& request, std::shared_ptr<AiServer> server,
                                           std::shared_ptr<ActiveRequest> active) {
    // 4. The conversation.
    const std::vector<ChatTurn> turns = defuse_turns(select_history_turns(request.history));
    const std::string question = defuse_special_tokens(request.prompt);
    if (turns.size() != request.history.size()) {
        log::info(kLogTarget, "[ai] history: {} turns sent, {} replayed", request.history.size(), turns.size());
    }

    // 1-3 and 5. The prompt in the model's own format, from the running
    // server. One found gone, or not behind its port, before it answered is
    // stopped and another started, until servers lost in a row pause the
    // starts (the second loss does): at most two starts for the question.
    std::optional<ai_server::ServerEndpoint> endpoint;
    std::optional<ServerLink> link;
    TemplateOutcome templated;
    for (;;) {
        endpoint = co_await running_server(request, server, active);
        link.emplace(link_to(server, *endpoint));
        templated = co_await apply_chat_template(*link, active->token(), request.system, turns, question);
        if (templated.kind != TemplateOutcome::Kind::Failure) break;
        const Loss loss = loss_of(templated.failure);
        if (loss == Loss::None) break;
        // The next start is refused once the losses pause the starts.
        (void)co_await stop_lost(*server, loss);
        log::info(kLogTarget, "[ai] the runtime was lost before it answered; starting it again");
    }
    switch (templated.kind) {
        case TemplateOutcome::Kind::Cancelled:
            throw ai_server::Cancelled();
        case TemplateOutcome::Kind::TimedOut:
            co_await ai_server::restart_unresponsive_server(*server);
            throw Error(std::string(kStoppedResponding));
        case TemplateOutcome::Kind::Failure:
            std::rethrow_exception(templated.failure);
        case TemplateOutcome::Kind::Prompt:
            break;
    }
    const std::string prompt = std::move(templated.prompt);

    // 6. Sampling.
    float temperature = request.temperature.value_or(0.3f);
    if (temperature < 0.0f) temperature = 0.0f;
    if (temperature > 2.0f) temperature = 2.0f;
    const std::uint32_t n_predict = request.max_tokens ? std::min(*request.max_tokens, kMaxPredict) : kDefaultPredict;
    const json::Value* schema = request.json_schema ? &*request.json_schema : nullptr;

    // 7. The first round.
    CompletionParams first;
    first.prompt = prompt;
    first.json_schema = schema;
    first.temperature = temperature;
    first.n_predict = n_predict;
    CompletionResult round = co_await completion_round(*link, *server, *active, request.request_id, std::move(first));
    std::string answer = std::move(round.text);
    std::string stop_type = std::move(round.stop_type);
    bool truncated = round.truncated;
    const std::uint64_t prompt_tokens = round.tokens_evaluated ? round.tokens_evaluated : prompt.size() / 3;

    // 8. An answer cut at its token limit is continued at most twice.
    for (unsigned n = 1; n <= 2; ++n) {
        if (stop_type != "limit") break;
        if (truncated) {
            log::info(kLogTarget, "[ai] continuation stopped: the context window is full");
            break;
        }
        if (schema || active->cancelled()) break;
        const ContinuationBudget budget = continuation_budget(endpoint->context_size, prompt_tokens, answer.size());
        if (!budget.enough) {
            log::info(kLogTarget, "[ai] continuation stopped: {} tokens of context left", budget.left);
            break;
        }
        const std::uint64_t tokens = std::min<std::uint64_t>(budget.left, n_predict);
        // A question that asked for no tokens gets no more of them.
        if (tokens == 0) break;
        log::info(kLogTarget, "[ai] continuing a truncated answer (round {}, budget {})", n, tokens);
        CompletionParams next;
        next.prompt = prompt + answer;
        next.temperature = temperature;
        next.n_predict = static_cast<std::uint32_t>(tokens);
        // The estimate of the context used is rough: a round the server
        // refuses as too large ends the answer as it stands, cut at its length.
        std::optional<CompletionResult> continued;
        try {
            continued = co_await completion_round(*link, *server, *active, request.request_id, std::move(next));
        } catch (const ContextExceeded&) {
            log::info(kLogTarget, "[ai] continuation stopped: the runtime has no room left in its context");
        }
        if (!continued) break;
        CompletionResult& more = *continued;
        if (more.stop_type == "cancelled") {
            answer += more.text;
            stop_type = "cancelled";
            break;
        }
        if (more.text.empty()) {
            stop_type = "eos";
            break;
        }
        answer += more.text;
        stop_type = std::move(more.stop_type);
        truncated = more.truncated;
    }

    co_return ChatOutcome{finish_reason(stop_type, active->cancelled()), std::move(answer)};
}

}  // namespace

std::string finish_reason(std::string_view stop_type, bool cancelled) {
    if (stop_type == "limit") return cancelled ? "cancelled" : "length";
    if (stop_type == "stalled" || stop_type == "repetition" || stop_type == "cancelled") return std::string(stop_type);
    return "stop";
}

ContinuationBudget continuation_budget(std::uint32_t context_size, std::uint64_t prompt_tokens,
                                       std::size_t answer_bytes) {
    const std::uint64_t used = prompt_tokens + answer_bytes / 3 + 64;
    const std::uint64_t left = context_size > used ? context_size - used : 0;
    return {left, left >= 96};
}

runtime::Task<void> run_chat_job(ChatRequest request, std::shared_ptr<AiServer> server,
                                 std::shared_ptr<ActiveRequest> active, ChatJobGuard guard) {
    std::exception_ptr failure;
    ChatOutcome outcome;
    try {
        outcome = co_await answer_question(request, server, active);
    } catch (...) {
        failure = std::current_exception();
    }
    server->chat_requests.forget(request.request_id, active);
    if (!request.background) co_await ai_server::mark_activity(*server);
    // The slot is free before the closing event, so a waiting question starts at once.
    guard.release();
    // An answer ends the back-off of servers that keep stopping.
    if (!failure && !active->cancelled()) server->lost_backoff.reset();
    if (!failure) {
        emit_done(*server->events, request.request_id, outcome);
    } else if (active->cancelled()) {
        emit_done(*server->events, request.request_id, ChatOutcome{"cancelled", ""});
    } else {
        emit_chat_error(*server->events, request.request_id, describe_request_failure(failure));
    }
}

runtime::Task<void> ai_chat(std::shared_ptr<AiServer> server, ChatRequest request) {
    if (request.system.size() + request.prompt.size() > kMaxQuestionBytes) throw Error("the question is too long to send");
    if (request.json_schema && json::write(*request.json_schema).size() > kMaxSchemaBytes)
        throw Error("the answer format is too large");
    if (!request.background) co_await ai_server::mark_activity(*server);

    auto active = std::make_shared<ActiveRequest>();
    // A request already registered under this id keeps its token for a
    // refusal to put back, so a repeated id never leaves it uncancellable.
    const std::shared_ptr<ActiveRequest> previous = server->chat_requests.add(request.request_id, active);

    auto displace = [&](const std::string& displaced) -> runtime::Task<void> {
        log::info(kLogTarget, "[ai] a question displaced background request {}", displaced);
        if (displaced == request.request_id) {
            // The question's own token sits under that id now: the
            // background job's is the one it replaced.
            if (previous) previous->cancel();
        } else {
            co_await ai_server::cancel_request(*server, displaced);
        }
    };
    ai_server::ChatJobSlot::Admission admission = co_await server->chat_slot->admit(
        request.request_id, request.background, Deadline::in(server->clock(), server->settings.chat.displace_wait),
        displace);
    std::optional<ChatJobGuard>& guard = admission.guard;
    if (admission.not_stopped)
        log::warn(kLogTarget, "[ai] background request {} did not stop in time", *admission.not_stopped);
    if (!guard) {
        server->chat_requests.forget(request.request_id, active, previous);
        throw Error(std::string(kStillAnswering));
    }
    server->rt.spawn(run_chat_job(std::move(request), server, std::move(active), std::move(*guard)));
}

runtime::Task<void> ai_cancel(std::shared_ptr<AiServer> server, std::string request_id) {
    co_await ai_server::cancel_request(*server, std::move(request_id));
}

}  // namespace velquor::ai_chat
