/*
 * Decides whether a start of the model server may go ahead, runs it and remembers how it went. A
 * chat job enters at start_server_task, which checks the wait after lost servers;
 * ensure_server_ready then checks the wait after failed starts, and guarded_start takes the gate
 * and runs the plan. Failures travel back as exceptions to ensure_server_ready, which reports them
 * and updates start_backoff. A background caller that waited behind a failed start receives its
 * text instead of starting again.
 */
#include "modules/ai_server/server_start.hpp"

#include <exception>
#include <utility>

#include "modules/ai_proc/ai_proc.hpp"
#include "modules/ai_runtime/download_failure.hpp"
#include "modules/ai_server/start_plan.hpp"
#include "util/outermost_message.hpp"

namespace velquor::ai_server {

namespace {

// "It will try again in {n} minute{s}, or press Try again."
std::string try_again_in(std::uint64_t left_ms) {
    // Whole seconds are rounded up to minutes, with 1 as the least: 61,000 ms gives (61 + 59) / 60
    // = 2, while 500 ms gives 0 and is raised to 1.
    const std::uint64_t seconds = left_ms / 1000;
    std::uint64_t minutes = (seconds + 59) / 60;
    if (minutes < 2) minutes = 1;
    return "It will try again in " + std::to_string(minutes) + " minute" + (minutes >= 2 ? "s" : "") +
           ", or press Try again.";
}

}  // namespace

std::string backoff_refusal_text(std::uint64_t left_ms) {
    return "The assistant could not start. " + try_again_in(left_ms);
}

std::string keeps_stopping_text(std::uint64_t left_ms) { return "The assistant keeps stopping. " + try_again_in(left_ms); }

std::optional<std::uint64_t> backoff_delay_seconds(std::uint32_t failures) {
    if (failures < 2) return std::nullopt;
    // The second failure waits 60 s and each further one doubles that, up to 960 s at the sixth;
    // from the seventh it stays at 1800 s. The bound on k also keeps the shift small.
    const std::uint32_t k = failures - 2;
    return k < 5 ? 60ull << k : 1800ull;
}

bool exempt_from_backoff(std::exception_ptr error) {
    if (ai_proc::app_exiting()) return true;
    if (ai_runtime::is_already_in_progress(error)) return true;
    try {
        std::rethrow_exception(error);
    } catch (const JoinedStart&) {
        // The failure belongs to the caller that ran the plan; counting it again for each one that
        // waited would lengthen the back-off.
        return true;
    } catch (const PortTaken&) {
        return true;  // a stranger on the port: the next start is a fresh one
    } catch (...) {
        return false;
    }
}

std::string could_not_start_error(const std::optional<std::string>& text) {
    return text ? *text : std::string(kCouldNotStart);
}

namespace {

// The start after the gate: a running server, another caller's failure to
// take over, or a start plan of this caller's own.
runtime::Task<AiServerStatus> guarded_start(std::shared_ptr<AiServer> server, bool explicit_start) {
    co_await mark_activity(*server);
    if (co_await reap_exited_server(*server)) {
        AiServerStatus status = co_await server_status(*server);
        co_return status;
    }
    // Read before waiting for the gate: if the count is 3 here and 4 inside, another plan ran
    // meanwhile, and with no server running its failure is taken over.
    const std::uint64_t seen = server->start_gate.starts();
    auto pass = co_await server->start_gate.enter();
    // The start waited for may have succeeded, so a second server must not be launched.
    if (co_await reap_exited_server(*server)) {
        pass.unlock();
        AiServerStatus status = co_await server_status(*server);
        co_return status;
    }
    if (!explicit_start && server->start_gate.starts() != seen)
        throw JoinedStart(could_not_start_error(pass.last_error()));
    pass.count_start();
    std::exception_ptr failure;
    AiServerStatus status;
    try {
        status = co_await run_start_plan(server);
    } catch (...) {
        failure = std::current_exception();
    }
    // Set while the pass is still held, so the next caller inside finds this outcome and not an
    // older one.
    if (failure) pass.set_last_error(outermost_message(failure));
    else pass.set_last_error(std::nullopt);
    if (failure) std::rethrow_exception(failure);
    co_return status;
}

void record_outcome(AiServer& server, std::exception_ptr failure) {
    if (!failure) server.start_backoff.reset();
    else if (!exempt_from_backoff(failure)) server.start_backoff.count_failure(server.clock(), backoff_delay_seconds);
}

}  // namespace

runtime::Task<AiServerStatus> ensure_server_ready(std::shared_ptr<AiServer> server, bool explicit_start) {
    if (!explicit_start && !co_await reap_exited_server(*server)) {
        const std::uint64_t left_ms = server->start_backoff.wait_left_ms();
        if (left_ms > 0) {
            // This refusal is thrown outside the try below, so it does not count as another
            // failure.
            std::string text = backoff_refusal_text(left_ms);
            emit_server_state(*server, "error", text);
            throw Error(std::move(text));
        }
    }
    std::exception_ptr failure;
    AiServerStatus status;
    try {
        status = co_await guarded_start(server, explicit_start);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) emit_server_state(*server, "error", outermost_message(failure));
    record_outcome(*server, failure);
    if (failure) std::rethrow_exception(failure);
    co_return status;
}

runtime::Task<void> start_server_task(std::shared_ptr<AiServer> server, bool explicit_start) {
    // Awaited into a local: with the await in the condition, GCC 12 built a
    // frame this task could not be resumed in (an illegal instruction).
    const bool running = co_await reap_exited_server(*server);
    if (running) co_return;
    if (const std::uint64_t left_ms = server->lost_backoff.wait_left_ms(); left_ms > 0) {
        std::string text = keeps_stopping_text(left_ms);
        emit_server_state(*server, "error", text);
        throw Error(std::move(text));
    }
    // Only the wait after failed starts is cleared; the wait after lost servers holds even when a
    // person asked.
    if (explicit_start) server->start_backoff.reset();
    (void)co_await ensure_server_ready(std::move(server), false);
}

}  // namespace velquor::ai_server
