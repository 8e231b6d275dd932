#pragma once
// The running model server, if any, behind its own lock. The lock is held
// inside each operation only; the one other lock taken under it is the
// activity's, by the operations that take a LastActivity.
//
//   co_await slot.put(std::move(started));
//   if (auto ep = co_await slot.endpoint()) post(ep->port, ep->api_key, ...);
//   std::optional<ServerProcess> gone = co_await slot.take();
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "modules/ai_proc/sidecar_registry.hpp"
#include "modules/ai_server/chat_job_slot.hpp"
#include "modules/ai_server/last_activity.hpp"
#include "platform/process.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"
#include "types/ai/server_sizing.hpp"
#include "util/clock.hpp"

namespace velquor::ai_server {

using types::ai::ServerSizing;

// The running model server. Destroying it kills a process that still runs
// (without waiting) and then forgets its registry entry.
struct ServerProcess {
    std::optional<ai_proc::SidecarGuard> registration;  // declared first: released after the child
    platform::Child child;
    std::string api_key;  // 32 lower-case hex digits; never logged
    std::string model_id;
    std::string backend;
    ServerSizing sizing;  // after the context clamp
    std::uint16_t port = 0;
};

// How to reach the running server, for the chat requests.
struct ServerEndpoint {
    std::uint16_t port = 0;
    std::string api_key;
    std::string model_id;
    std::uint32_t context_size = 0;
    pid_t pid = 0;  // the server process, whose own socket the port's listener must be
};

// What the status tells of the running server.
struct RunningServer {
    std::string model_id;
    std::string backend;
    ServerSizing sizing;
    std::uint64_t idle_ms = 0;
};

// The server taken out by the idle unloading, and how long it was idle.
struct IdleServer {
    std::optional<ServerProcess> process;
    std::uint64_t idle_seconds = 0;
};

class ProcessSlot {
public:
    // Puts a started server in; a record still there is released first.
    runtime::Task<void> put(ServerProcess process);
    // Takes the server out; none when the slot is empty.
    runtime::Task<std::optional<ServerProcess>> take();
    // True when a server is in the slot and still runs; one that exited (or
    // cannot be asked) is taken out and released first.
    runtime::Task<bool> reap();
    runtime::Task<std::optional<ServerEndpoint>> endpoint();
    // The server in the slot with the time since the last activity, both
    // read under the slot's lock.
    runtime::Task<std::optional<RunningServer>> running(LastActivity& activity, const Clock& clock);
    // Takes the server out when, under the slot's lock, it has been idle for
    // `limit_seconds` and no chat job holds `chat`.
    runtime::Task<IdleServer> take_if_idle(LastActivity& activity, const Clock& clock, const ChatJobSlot& chat,
                                           std::uint64_t limit_seconds);

private:
    runtime::AsyncMutex lock_;
    std::optional<ServerProcess> process_;
};

}  // namespace velquor::ai_server
