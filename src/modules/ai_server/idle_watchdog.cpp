/*
 * Unloads an idle model server from a background loop. start_idle_watchdog spawns the loop once
 * per server state, and each pass sleeps, then runs watchdog_round, which tries cheap checks
 * before it enters the start gate.
 */
#include "modules/ai_server/idle_watchdog.hpp"

#include <utility>

#include "modules/ai_server/server_stop.hpp"
#include "runtime/sleep.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_server {

runtime::Task<bool> watchdog_round(AiServer& server) {
    if (server.chat_slot->busy()) co_return false;
    const std::uint64_t idle_ms = co_await server.activity.idle_ms(server.clock());
    // Whole seconds, rounded down: 1799999 ms counts as 1799.
    if (idle_ms / 1000 < kIdleLimitSeconds) co_return false;
    if (!co_await reap_exited_server(server)) co_return false;
    auto pass = co_await server.start_gate.enter();
    // Idleness is judged again here, because a chat may have begun while this round waited for the
    // gate.
    IdleServer idle = co_await server.process.take_if_idle(server.activity, server.clock(), *server.chat_slot,
                                                           kIdleLimitSeconds);
    if (!idle.process) co_return false;
    log::info(kLogTarget, "[ai] idle for {}s, unloading", idle.idle_seconds);
    co_await stop_server_process(std::move(idle.process), server, "idle");
    co_return true;
}

runtime::Task<void> idle_watchdog(std::weak_ptr<AiServer> weak) {
    for (;;) {
        std::chrono::milliseconds period{0};
        if (auto server = weak.lock()) period = server->settings.watchdog_period;
        else co_return;
        // Pacing only, in real time: each round measures the idle time on
        // the server's clock.
        co_await runtime::sleep(period);
        // Locked anew after the pause: holding a share while asleep would keep the state alive.
        std::shared_ptr<AiServer> server = weak.lock();
        if (!server) co_return;
        (void)co_await watchdog_round(*server);
    }
}

void start_idle_watchdog(const std::shared_ptr<AiServer>& server) {
    std::call_once(server->watchdog_started, [&] { server->rt.spawn(idle_watchdog(server)); });
}

}  // namespace velquor::ai_server
