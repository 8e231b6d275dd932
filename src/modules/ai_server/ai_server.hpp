#pragma once
// The model-server state ("server"): the one running chat model server, the
// start coordination (start gate, back-off, last failure), the last
// activity the idle watchdog reads, the chat questions' cancel tokens and
// the one-chat-job slot. Built once at set-up by init_ai_server.
//
//   auto server = init_ai_server(app, ai_runtime);
//   AiServerStatus s = co_await ensure_server_ready(server, /*explicit=*/true);
//   if (auto ep = co_await server_endpoint(*server)) post(ep->port, ep->api_key, ...);
//   co_await stop_model_server(server, "switching model");
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "modules/ai_server/active_request.hpp"
#include "modules/ai_server/chat_job_slot.hpp"
#include "modules/ai_server/chat_requests.hpp"
#include "modules/ai_server/chat_timings.hpp"
#include "modules/ai_server/last_activity.hpp"
#include "modules/ai_server/process_slot.hpp"
#include "modules/ai_server/start_backoff.hpp"
#include "modules/ai_server/start_gate.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_sink.hpp"
#include "types/ai/server_sizing.hpp"
#include "types/ai/status_records.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace velquor::ai_server {

using types::ai::AiServerStatus;

inline constexpr std::string_view kLogTarget = "app_lib::modules::ai_server";
// Seconds without activity after which the watchdog unloads the server.
inline constexpr std::uint64_t kIdleLimitSeconds = 1800;

// The waits of a model-server start and of the graphics-card probe. The
// defaults are the shipped values; tests shrink them.
struct LaunchTimings {
    std::chrono::milliseconds health_request{5'000};
    std::chrono::milliseconds health_pause{400};
    std::chrono::milliseconds health_limit{180'000};
    std::chrono::milliseconds early_exit_window{3'000};
    // How long a child that exited is given to finish writing its last lines.
    std::chrono::milliseconds output_wait{1'000};
    // How long a listener that is not the child's is given to go away (a
    // child that is ending lets go of its descriptors before its sockets).
    std::chrono::milliseconds owner_settle{250};
};

struct ProbeTimings {
    std::chrono::milliseconds health_limit{90'000};
    std::chrono::milliseconds request{10'000};
    std::chrono::milliseconds speed_request{30'000};
    std::chrono::milliseconds health_pause{400};
    std::chrono::milliseconds owner_settle{250};  // as LaunchTimings::owner_settle
};

struct AiServerSettings {
    // Activity, idle time and back-off are measured on this clock's
    // monotonic time; null: the app's clock.
    std::shared_ptr<const Clock> clock;
    // Pause after each watchdog round.
    std::chrono::milliseconds watchdog_period{60'000};
    LaunchTimings launch;
    ProbeTimings probe;
    ChatTimings chat;
};

// Each lock lives in the class of the data it guards and is held inside
// that class's operations only, all but the start gate's, whose pass the
// caller holds. So the gate's is always the first lock taken, and the one
// other nesting is the process slot's operations reading the activity.
//
// Built whole: what it works with is given to the constructor and never
// changes after, so every operation may rely on it being there.
class AiServer {
public:
    // `settings.clock` must be set; the activity starts at its present time.
    // `rt` must outlive the state (the app's runtime does).
    AiServer(std::shared_ptr<shell::EventSink> events, runtime::Runtime& rt,
             std::shared_ptr<ai_runtime::AiRuntime> ai_runtime, AiServerSettings settings)
        : events(std::move(events)),
          rt(rt),
          ai_runtime(std::move(ai_runtime)),
          settings(std::move(settings)),
          activity(this->settings.clock->monotonic_ms()) {}

    const std::shared_ptr<shell::EventSink> events;  // null: the events go nowhere
    runtime::Runtime& rt;
    const std::shared_ptr<ai_runtime::AiRuntime> ai_runtime;
    const AiServerSettings settings;  // settings.clock is always set

    StartGate start_gate;  // a start plan, a full stop or the idle unloading, one at a time
    StartBackoff start_backoff;
    // Servers lost under questions (gone, broken off or not behind their
    // port before they answered), in a row: counted by stop_lost_server,
    // cleared only once a server has served an answer (a new question leaves
    // it), refusing the chat job's starts while it runs. Two in a row pause
    // them, so one question starts at most two servers.
    StartBackoff lost_backoff;
    ProcessSlot process;
    LastActivity activity;
    ChatRequests chat_requests;
    const std::shared_ptr<ChatJobSlot> chat_slot = std::make_shared<ChatJobSlot>();

    std::atomic<bool> probe_running{false};

    const Clock& clock() const { return *settings.clock; }

    std::once_flag watchdog_started;  // with the first server (start_idle_watchdog)

    std::uint64_t now_ms() const { return settings.clock->monotonic_ms(); }
};

// A launch whose process exited within its first 3 seconds; the start
// tries once more on a new port.
class ExitedEarly : public Error {
public:
    using Error::Error;
};

// A start that found a program we did not start listening on the server's
// port too. Not the runtime's fault, so it counts toward no back-off.
class PortTaken : public Error {
public:
    using Error::Error;
};

// A start that could not tell who holds the server's port or its
// connections (the system shows neither its socket diagnostics nor its
// socket tables). Not the runtime's fault either: no other runtime is tried
// and no verdict is kept of it.
class PortUnchecked : public Error {
public:
    using Error::Error;
};

// Another caller's start failed while this one waited; carries its text.
class JoinedStart : public Error {
public:
    using Error::Error;
};

// A chat wait given up because its question was cancelled.
class Cancelled : public Error {
public:
    Cancelled() : Error("Stopped.") {}
};

// Builds the state; its idle watchdog (a weak handle) starts with its first
// server (start_idle_watchdog). Model
// servers of an earlier run are stopped by the set-up step before the AI
// runtime is built (so also when that fails), not here.
std::shared_ptr<AiServer> init_ai_server(const shell::AppHandle& app, std::shared_ptr<ai_runtime::AiRuntime> ai_runtime,
                                         AiServerSettings settings = {});

// Stores the moment of the call (read before the lock is taken).
runtime::Task<void> mark_activity(AiServer& server);

// A copy of the name when given (even empty); else "vulkan" or "cpu".
std::string backend_name_or_default(const std::optional<std::string>& name, bool gpu_required);

// "ai:server:state" {"state","message"}; a failure to send is ignored.
void emit_server_state(const AiServer& server, std::string_view state, std::string_view message);

// True when a server process is in the slot and still runs; a process that
// exited (or cannot be asked) is taken out and released first.
runtime::Task<bool> reap_exited_server(AiServer& server);

// The status the front end gets; never fails.
runtime::Task<AiServerStatus> server_status(AiServer& server);

// Whole seconds left before the idle limit after `idle_ms` without activity.
std::uint64_t idle_seconds_remaining(std::uint64_t idle_ms);

// How to reach the running server, for the chat requests.
runtime::Task<std::optional<ServerEndpoint>> server_endpoint(AiServer& server);

}  // namespace velquor::ai_server
