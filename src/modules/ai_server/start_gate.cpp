/*
 * Moves the acquired lock into the pass, so it stays held after enter returns.
 */
#include "modules/ai_server/start_gate.hpp"

#include <utility>

namespace velquor::ai_server {

runtime::Task<StartGate::Pass> StartGate::enter() {
    runtime::AsyncMutex::Guard guard = co_await lock_.lock();
    co_return Pass(std::move(guard), *this);
}

}  // namespace velquor::ai_server
