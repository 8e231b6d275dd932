#include "modules/ai_server/idle_watchdog.hpp"

#include <utility>

#include "modules/ai_server/server_stop.hpp"
#include "runtime/sleep.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_server {

namespace {

runtime::Task<std::uint64_t> idle_seconds(AiServer& server) {
    auto guard = co_await server.activity_lock.lock();
    const std::uint64_t now = server.now_ms();
    co_return now > server.last_activity_ms ? (now - server.last_activity_ms) / 1000 : 0;
}

}  // namespace

runtime::Task<bool> watchdog_round(AiServer& server) {
    if (server.chat_slot->busy()) co_return false;
    if (co_await idle_seconds(server) < kIdleLimitSeconds) co_return false;
    if (!co_await reap_exited_server(server)) co_return false;
    auto start_guard = co_await server.start_lock.lock();
    auto slot_guard = co_await server.process_lock.lock();
    const std::uint64_t idle = co_await idle_seconds(server);
    if (!server.process || server.chat_slot->busy() || idle < kIdleLimitSeconds) co_return false;
    log::info(kLogTarget, "[ai] idle for {}s, unloading", idle);
    std::optional<ServerProcess> taken = std::move(server.process);
    server.process.reset();
    slot_guard.unlock();
    co_await stop_server_process(std::move(taken), server, "idle");
    co_return true;
}

runtime::Task<void> idle_watchdog(std::weak_ptr<AiServer> weak) {
    for (;;) {
        std::chrono::milliseconds period{0};
        if (auto server = weak.lock()) period = server->settings.watchdog_period;
        else co_return;
        co_await runtime::sleep(period);
        std::shared_ptr<AiServer> server = weak.lock();
        if (!server) co_return;
        (void)co_await watchdog_round(*server);
    }
}

}  // namespace velquor::ai_server
