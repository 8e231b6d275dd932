/*
 * Takes the server process out of the shared state, kills it, waits for it and announces
 * "stopped". Taking comes first, so the caller that got the process is the one to end it, and a
 * later one finds nothing to kill. Only the full stop holds the start gate; the two paths for a
 * failed chat request do not wait for it.
 */
#include "modules/ai_server/server_stop.hpp"

#include <csignal>
#include <utility>

#include <asio/this_coro.hpp>

#include "modules/ai_server/server_start.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_server {

runtime::Task<void> stop_server_process(std::optional<ServerProcess> process, AiServer& server, std::string reason) {
    if (process) {
        log::info(kLogTarget, "[ai] stopping assistant ({})", reason);
        process->child.kill();
        try {
            auto executor = co_await asio::this_coro::executor;
            (void)co_await process->child.wait(executor);
        } catch (...) {
            // Gone already, or cannot be waited for: the record goes all the same.
        }
        // Dropped after the wait, so the registration is kept until the child has ended, unless
        // the wait itself fails.
        process.reset();
    }
    emit_server_state(server, "stopped", "");
}

runtime::Task<void> stop_model_server(std::shared_ptr<AiServer> server, std::string reason) {
    // Held to the end of the function, so no start plan can run between taking the process and its
    // end.
    auto pass = co_await server->start_gate.enter();
    server->chat_requests.cancel_all();
    std::optional<ServerProcess> taken = co_await server->process.take();
    co_await stop_server_process(std::move(taken), *server, std::move(reason));
}

runtime::Task<void> restart_unresponsive_server(AiServer& server) {
    std::optional<ServerProcess> taken = co_await server.process.take();
    co_await stop_server_process(std::move(taken), server, "the runtime stopped responding");
    throw Error(std::string(kStoppedResponding));
}

runtime::Task<bool> stop_lost_server(AiServer& server, std::string reason) {
    std::optional<ServerProcess> taken = co_await server.process.take();
    std::optional<platform::ExitStatus> status;
    if (taken) {
        try {
            // Asked before our kill, so a server that had already crashed keeps its own exit
            // status.
            status = taken->child.try_wait();
            if (!status) {
                taken->child.kill();
                auto executor = co_await asio::this_coro::executor;
                status = co_await taken->child.wait(executor);
            }
        } catch (...) {
            // Cannot be asked: not counted as an end of its own.
        }
    }
    // Our kill ends it with SIGKILL; any other end was its own.
    const bool ended = status && status->signal() != SIGKILL;
    // Counted even when no process was left to take; the first loss in a row brings no wait, the
    // second 60 s.
    server.lost_backoff.count_failure(server.clock(), backoff_delay_seconds);
    co_await stop_server_process(std::move(taken), server, std::move(reason));
    co_return ended;
}

runtime::Task<void> cancel_request(AiServer& server, std::string request_id) {
    server.chat_requests.cancel(request_id);
    co_return;
}

}  // namespace velquor::ai_server
