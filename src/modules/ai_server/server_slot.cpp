/*
 * Reports on the model server by reaping an exited process first and reading the running one
 * after, so a server already found dead is not shown as ready.
 */
#include "modules/ai_server/ai_server.hpp"

namespace velquor::ai_server {

runtime::Task<bool> reap_exited_server(AiServer& server) { return server.process.reap(); }

std::uint64_t idle_seconds_remaining(std::uint64_t idle_ms) {
    // The comparison comes before the unsigned subtraction, which would wrap past the limit; the
    // rest rounds down, so 1,999 ms left gives 1.
    const std::uint64_t limit_ms = kIdleLimitSeconds * 1000;
    return idle_ms >= limit_ms ? 0 : (limit_ms - idle_ms) / 1000;
}

runtime::Task<AiServerStatus> server_status(AiServer& server) {
    const bool running = co_await reap_exited_server(server);
    const std::optional<RunningServer> view = co_await server.process.running(server.activity, server.clock());
    AiServerStatus status;
    // The process can go between the two awaits, so both answers must agree.
    if (!running || !view) co_return status;
    status.running = true;
    status.ready = true;
    status.model_id = view->model_id;
    status.backend = view->backend;
    status.sizing = view->sizing;
    status.idle_seconds_remaining = idle_seconds_remaining(view->idle_ms);
    co_return status;
}

runtime::Task<std::optional<ServerEndpoint>> server_endpoint(AiServer& server) { return server.process.endpoint(); }

}  // namespace velquor::ai_server
