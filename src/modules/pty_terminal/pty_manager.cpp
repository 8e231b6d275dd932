#include "modules/pty_terminal/pty_manager.hpp"

#include <signal.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "modules/pty_terminal/terminal_output.hpp"
#include "platform/pipe_async_writer.hpp"
#include "platform/platform_info.hpp"
#include "platform/pty.hpp"
#include "platform/pty_shell.hpp"
#include "runtime/runtime.hpp"
#include "runtime/with_timeout.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/uuid.hpp"

namespace velquor::pty_terminal {
using namespace detail;

namespace detail {

struct PtySession {
    std::string id;
    platform::AsyncPipeWriter writer;
    // Shared with the output task, which waits for its end.
    std::shared_ptr<platform::Child> shell;
    // The output on its way to the page, in turns with the page's other
    // producers; closed at the app's exit, so its task then reads to the end
    // without waiting for the page.
    std::shared_ptr<shell::EventFlow> flow;
};

// Never held across a wait.
struct SessionMap {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<PtySession>> sessions;
};

}  // namespace detail

namespace {

// The shell's group gets a hang-up (bash passes it on to its jobs); a shell
// still there after the grace is killed with everything it started.
runtime::Task<void> hang_up(std::shared_ptr<platform::Child> shell, std::chrono::milliseconds grace) {
    shell->signal_group(SIGHUP);
    const auto executor = co_await asio::this_coro::executor;
    auto ending = shell->wait(executor);
    if (!co_await runtime::with_timeout(std::move(ending), grace)) {
        try {
            shell->kill();
        } catch (...) {
            // Gone meanwhile.
        }
    }
}

}  // namespace

PtyManager::PtyManager(const shell::AppHandle& app, TerminalSettings settings)
    : runtime_(&app.runtime()),
      sink_(app.event_sink()),
      exit_(app.exit_token()),
      settings_(settings),
      sessions_(std::make_shared<SessionMap>()) {}

PtyManager::~PtyManager() = default;

runtime::Task<std::string> PtyManager::create_terminal_session() {
    auto guard = co_await manager_lock_.lock();
    const std::string id = Uuid::random_v4().hyphenated();
    log::info(kLogTarget, "[PtyManager] Creating new PTY session: {}", id);
    const platform::TerminalShell shell = platform::terminal_shell();
    log::debug(kLogTarget, "[PtyManager] Using {} for persistent session", shell.program);
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) throw_os_error(ec.value());
    platform::Command command{.program = shell.program,
                              .args = shell.args,
                              .cwd = cwd,
                              .env = {{"TERM", "xterm-256color"}, {"PATH", platform::build_search_path()}}};
    // Jobs the learner starts (and their own children) end with the session.
    platform::start_as_learners(command, platform::LearnersStart::tree);
    log::debug(kLogTarget, "[PtyManager] Final command: {} with args", shell.program);

    platform::Pty pty = platform::Pty::open({.rows = 30, .cols = 120});
    log::debug(kLogTarget, "[PtyManager] Spawning shell process...");
    std::shared_ptr<platform::Child> child;
    try {
        child = std::make_shared<platform::Child>(pty.spawn(command));
    } catch (const std::exception& e) {
        log::error(kLogTarget, "[PtyManager] Failed to spawn command: {}", e.what());
        throw;
    }
    log::info(kLogTarget, "[PtyManager] Shell process spawned successfully for session: {}", id);
    platform::PipeReader reader = pty.reader();
    platform::PipeWriter writer = pty.take_writer();

    auto flow = sink_->new_flow(exit_);
    runtime_->spawn([sink = sink_, id, reader = std::move(reader), child, flow]() mutable {
        return pump_terminal_output(sink, id, std::move(reader), child, flow);
    });
    auto session = std::make_shared<PtySession>(PtySession{
        id, platform::AsyncPipeWriter(runtime_->io_context().get_executor(), std::move(writer)), child, flow});
    {
        std::lock_guard lock(sessions_->mutex);
        sessions_->sessions[id] = std::move(session);
    }
    log::info(kLogTarget, "[PtyManager] Successfully created PTY session: {}", id);
    co_return id;
}

runtime::Task<std::vector<std::string>> PtyManager::list_terminal_sessions() {
    auto guard = co_await manager_lock_.lock();
    std::lock_guard lock(sessions_->mutex);
    std::vector<std::string> ids;
    for (const auto& [id, s] : sessions_->sessions) ids.push_back(id);
    co_return ids;
}

runtime::Task<void> PtyManager::write_to_terminal(std::string session_id, std::string data) {
    auto guard = co_await manager_lock_.lock();
    std::shared_ptr<PtySession> session;
    {
        std::lock_guard lock(sessions_->mutex);
        auto it = sessions_->sessions.find(session_id);
        if (it == sessions_->sessions.end()) throw Error("Session not found: " + session_id);
        session = it->second;
    }
    // Under the manager's lock: writes to terminals are one at a time.
    co_await session->writer.write_all(data);
}

runtime::Task<void> PtyManager::terminate_terminal(std::string session_id) {
    auto guard = co_await manager_lock_.lock();
    std::shared_ptr<PtySession> session;
    {
        std::lock_guard lock(sessions_->mutex);
        auto it = sessions_->sessions.find(session_id);
        if (it == sessions_->sessions.end()) co_return;
        session = std::move(it->second);
        sessions_->sessions.erase(it);
    }
    log::info(kLogTarget, "[PtyManager] Terminating PTY session: {}", session_id);
    auto shell = session->shell;
    // What the job left on the screen follows at the page's pace: it does
    // not go ahead of this answer.
    session.reset();  // closes our side of the terminal's input
    const std::chrono::milliseconds grace = settings_.hangup_grace;
    runtime_->spawn([shell, grace] { return hang_up(shell, grace); });
}

void PtyManager::kill_all() noexcept {
    std::map<std::string, std::shared_ptr<PtySession>> all;
    {
        std::lock_guard lock(sessions_->mutex);
        all.swap(sessions_->sessions);
    }
    // Hung up so that bash ends its jobs itself; whatever ignores it dies
    // with the app, through the shell's keeper.
    for (auto& [id, s] : all) {
        s->shell->signal_group(SIGHUP);
        s->flow->close();
    }
}

}  // namespace velquor::pty_terminal
