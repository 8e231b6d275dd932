/*
 * Holds at most one server record and lets one operation at a time touch it. Each operation keeps
 * the guard until it returns, even while it awaits the activity's idle time, so the record cannot
 * change between a check and the step that relies on it. Ownership enters by a move and leaves by
 * a move, or ends here when the process is found gone. Readers get copies, which may be out of
 * date once the lock is released.
 */
#include "modules/ai_server/process_slot.hpp"

#include <exception>
#include <utility>

#include "modules/ai_server/ai_server.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_server {

runtime::Task<void> ProcessSlot::put(ServerProcess process) {
    auto guard = co_await lock_.lock();
    process_.reset();
    process_.emplace(std::move(process));
}

runtime::Task<std::optional<ServerProcess>> ProcessSlot::take() {
    auto guard = co_await lock_.lock();
    std::optional<ServerProcess> taken = std::move(process_);
    // A moved-from optional still counts as engaged; without the reset the slot would seem to hold
    // a server.
    process_.reset();
    co_return taken;
}

runtime::Task<bool> ProcessSlot::reap() {
    auto guard = co_await lock_.lock();
    if (!process_) co_return false;
    std::optional<platform::ExitStatus> status;
    try {
        status = process_->child.try_wait();
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "[ai] could not check the runtime ({}); assuming it is gone", e.what());
        // Should the process run after all, destroying its record kills it.
        process_.reset();
        co_return false;
    }
    // No exit status yet means the process still runs.
    if (!status) co_return true;
    log::warn(kLogTarget, "[ai] runtime exited on its own (code {}); will respawn", status->code());
    process_.reset();
    co_return false;
}

runtime::Task<std::optional<ServerEndpoint>> ProcessSlot::endpoint() {
    auto guard = co_await lock_.lock();
    if (!process_) co_return std::nullopt;
    co_return ServerEndpoint{process_->port, process_->api_key, process_->model_id, process_->sizing.context_size,
                             process_->child.pid()};
}

runtime::Task<std::optional<RunningServer>> ProcessSlot::running(LastActivity& activity, const Clock& clock) {
    auto guard = co_await lock_.lock();
    if (!process_) co_return std::nullopt;
    const std::uint64_t idle_ms = co_await activity.idle_ms(clock);
    co_return RunningServer{process_->model_id, process_->backend, process_->sizing, idle_ms};
}

runtime::Task<IdleServer> ProcessSlot::take_if_idle(LastActivity& activity, const Clock& clock,
                                                    const ChatJobSlot& chat, std::uint64_t limit_seconds) {
    auto guard = co_await lock_.lock();
    IdleServer idle;
    const std::uint64_t idle_ms = co_await activity.idle_ms(clock);
    // Rounded down: 59,999 ms gives 59, which does not reach a limit of 60. The figure is filled
    // in even when no server is taken.
    idle.idle_seconds = idle_ms / 1000;
    if (!process_ || chat.busy() || idle.idle_seconds < limit_seconds) co_return idle;
    idle.process = std::move(process_);
    process_.reset();
    co_return idle;
}

}  // namespace velquor::ai_server
