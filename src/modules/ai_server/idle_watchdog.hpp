#pragma once
// Unloads the model server after 30 minutes without activity, never while
// a chat job holds the slot.
#include <memory>

#include "modules/ai_server/ai_server.hpp"

namespace velquor::ai_server {

// One round; true when it stopped the server.
runtime::Task<bool> watchdog_round(AiServer& server);

// Forever: a pause of the watchdog period, then a round, while the state lives.
runtime::Task<void> idle_watchdog(std::weak_ptr<AiServer> server);

// Starts idle_watchdog once per state, when its first server has started:
// until then there is nothing to unload, and the app's start spares the task.
void start_idle_watchdog(const std::shared_ptr<AiServer>& server);

}  // namespace velquor::ai_server
