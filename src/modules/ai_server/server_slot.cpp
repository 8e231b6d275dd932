#include "modules/ai_server/ai_server.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_server {

runtime::Task<bool> reap_exited_server(AiServer& server) {
    auto guard = co_await server.process_lock.lock();
    if (!server.process) co_return false;
    std::optional<platform::ExitStatus> status;
    try {
        status = server.process->child.try_wait();
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "[ai] could not check the runtime ({}); assuming it is gone", e.what());
        server.process.reset();
        co_return false;
    }
    if (!status) co_return true;
    log::warn(kLogTarget, "[ai] runtime exited on its own (code {}); will respawn", status->code());
    server.process.reset();
    co_return false;
}

std::uint64_t idle_seconds_remaining(std::uint64_t idle_ms) {
    const std::uint64_t limit_ms = kIdleLimitSeconds * 1000;
    return idle_ms >= limit_ms ? 0 : (limit_ms - idle_ms) / 1000;
}

runtime::Task<AiServerStatus> server_status(AiServer& server) {
    const bool running = co_await reap_exited_server(server);
    auto guard = co_await server.process_lock.lock();
    AiServerStatus status;
    if (!running || !server.process) co_return status;
    std::uint64_t idle_ms = 0;
    {
        auto activity = co_await server.activity_lock.lock();
        const std::uint64_t now = server.now_ms();
        idle_ms = now > server.last_activity_ms ? now - server.last_activity_ms : 0;
    }
    status.running = true;
    status.ready = true;
    status.model_id = server.process->model_id;
    status.backend = server.process->backend;
    status.sizing = server.process->sizing;
    status.idle_seconds_remaining = idle_seconds_remaining(idle_ms);
    co_return status;
}

runtime::Task<std::optional<ServerEndpoint>> server_endpoint(AiServer& server) {
    auto guard = co_await server.process_lock.lock();
    if (!server.process) co_return std::nullopt;
    co_return ServerEndpoint{server.process->port, server.process->api_key, server.process->model_id,
                             server.process->sizing.context_size, server.process->child.pid()};
}

}  // namespace velquor::ai_server
