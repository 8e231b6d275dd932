// The exit monitor of an interactive program.
#include <chrono>

#include "modules/process_manager/session.hpp"
#include "runtime/with_timeout.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::process_manager::detail {
namespace {

// The exit event waits this long at most for output that does not move.
constexpr std::chrono::seconds kOutputGrace{1};

runtime::Task<void> pumps_finished(std::shared_ptr<PumpsLeft> pumps) {
    for (;;) {
        auto ticket = pumps->changed.listen();
        if (pumps->count.load() <= 0) co_return;
        co_await pumps->changed.wait(ticket);
    }
}

// Removes the session when the map still holds this one under the id.
bool remove_if_current(SessionMap& map, const std::string& id, const ProcessSession* session) {
    std::lock_guard lock(map.mutex);
    auto it = map.sessions.find(id);
    if (it == map.sessions.end() || it->second.get() != session) return false;
    map.sessions.erase(it);
    return true;
}

}  // namespace

runtime::Task<void> monitor_exit(std::shared_ptr<shell::EventSink> sink, std::string session_id,
                                 std::shared_ptr<SessionMap> map, std::shared_ptr<ProcessSession> session) {
    log::info(kLogTarget, "[ProcessManager] Exit monitor started for session: {}", session_id);
    // The end is seen through a pidfd: no polling while the program runs.
    std::optional<platform::ExitStatus> status;
    std::string failure;
    try {
        status = co_await session->child.wait(co_await asio::this_coro::executor);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The run's files go before anyone is told it is over.
    session->files.remove_now();
    const bool current = remove_if_current(*map, session_id, session.get());
    if (!current) {
        // Terminated, or replaced by a later start under the same id.
        log::info(kLogTarget, "[ProcessManager] Session {} no longer exists, exit monitor stopping", session_id);
    } else if (!status) {
        log::error(kLogTarget, "[ProcessManager] Error checking process status: {}", failure);
    } else {
        log::info(kLogTarget, "[ProcessManager] Process exited with code: {}", status->code());
        // Its last output goes out before the exit is told. A pump that sent
        // nothing for a grace has a pipe that something else keeps open; one
        // waiting for the page to take its output is waited for.
        for (;;) {
            const std::uint64_t sends = session->pumps->sends.load();
            auto finished = pumps_finished(session->pumps);
            if (co_await runtime::with_timeout(std::move(finished), kOutputGrace)) break;
            if (!session->flow->waiting() && !session->err_flow->waiting() && session->pumps->sends.load() == sends) break;
        }
        try {
            emit_output(*sink, session_id, "exit", "Process exited with code: " + std::to_string(status->code()) + "\n");
        } catch (...) {
            // Nobody to tell.
        }
    }
    log::info(kLogTarget, "[ProcessManager] Exit monitor ended for session: {}", session_id);
}

}  // namespace velquor::process_manager::detail
