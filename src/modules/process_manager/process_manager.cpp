/*
 * Runs interactive programs, each held as a shared session in a map under the caller's id.
 * Starting one spawns the child, takes its pipes, enters the session in the map and then launches
 * three tasks: a pump for each output stream and an exit monitor. Those tasks hold their own
 * references, so a session outlives its map entry when it is terminated, replaced or swept up at
 * the app's exit. The map's mutex guards the entries and the hand-over of a session's input
 * writer; kills, waits and pipe writes happen after it is released.
 */
#include "modules/process_manager/process_manager.hpp"

#include "modules/process_manager/session.hpp"
#include "runtime/runtime.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace velquor::process_manager {
using namespace detail;

namespace {

const std::string kRule = "[ProcessManager] " + std::string(40, '=');

// Going through the JSON writer escapes control characters, so input such as a line feed shows as
// \n and cannot break the log line.
std::string as_quoted(const std::string& s) { return json::write(json::Value(s)); }

// ["-u", "/tmp/x.py"]
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + as_quoted(items[i]);
    return out + "]";
}

// The cast keeps bytes above 127 positive where char is signed: 0xC3 prints as 195, not -61. "5"
// and a line feed give [53, 10].
std::string byte_list(const std::string& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.size(); ++i)
        out += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(s[i]));
    return out + "]";
}

// The text is logged first because the throw moves it away.
[[noreturn]] void fail(std::string text) {
    log::error(kLogTarget, "[ProcessManager] {}", text);
    throw Error(std::move(text));
}

// What it left in its pipes still goes to the page at the page's pace.
void kill_quietly(ProcessSession& s) noexcept {
    // Nothing may escape a noexcept function, and in kill_all one failed kill must not keep the
    // remaining programs from being ended.
    try {
        s.child.kill();
    } catch (...) {
        // Gone already, or not ours to kill any more.
    }
}

}  // namespace

// The map is shared, not owned outright, because each exit monitor holds it too and may still run
// when the manager is gone. The runtime is a plain pointer and must outlive the manager.
ProcessManager::ProcessManager(const shell::AppHandle& app)
    : runtime_(&app.runtime()),
      sink_(app.event_sink()),
      exit_(app.exit_token()),
      sessions_(std::make_shared<SessionMap>()) {}

// Ends no program by itself; kill_all does that.
ProcessManager::~ProcessManager() = default;

runtime::Task<void> ProcessManager::spawn_process(std::string session_id, std::string executable,
                                                  std::vector<std::string> args, RunFiles files) {
    log::info(kLogTarget, "[ProcessManager] Spawning process for session: {}", session_id);
    log::info(kLogTarget, "[ProcessManager] Command: {} {}", executable, quoted_list(args));
    std::optional<platform::Child> child;
    try {
        platform::Command command{.program = executable,
                                  .args = std::move(args),
                                  .stdin_mode = platform::Stdio::piped,
                                  .stdout_mode = platform::Stdio::piped,
                                  .stderr_mode = platform::Stdio::piped};
        // What it starts ends with it, with terminate and with the app.
        platform::start_as_learners(command, platform::LearnersStart::tree);
        child.emplace(platform::spawn(command));
    } catch (const std::exception& e) {
        log::error(kLogTarget, "[ProcessManager] Failed to spawn process: {}", e.what());
        throw Error(std::string("Failed to spawn process: ") + e.what());
    }
    // The pipe ends are taken before the child is moved into the session below. A missing input is
    // no error here: the session then starts without a writer, and write_to_process reports it.
    std::optional<platform::PipeWriter> in = child->take_stdin();
    std::optional<platform::PipeReader> out = child->take_stdout();
    if (!out) throw Error("Failed to get stdout");
    std::optional<platform::PipeReader> err = child->take_stderr();
    if (!err) throw Error("Failed to get stderr");

    // Only the child and an empty writer are given; the pump counter and the output order come
    // from their default initializers, fresh for each session.
    auto session = std::make_shared<ProcessSession>(ProcessSession{std::move(*child), std::nullopt});
    // Until this move the parameter owns the files, so a throw above removes them as the call
    // unwinds.
    session->files = std::move(files);
    session->flow = sink_->new_flow(exit_);
    session->err_flow = sink_->new_flow(exit_);
    if (in) session->stdin_pipe.emplace(runtime_->io_context().get_executor(), std::move(*in));
    std::shared_ptr<ProcessSession> replaced;
    {
        std::lock_guard lock(sessions_->mutex);
        // For a new id the map creates a null entry, so replaced stays null; a second start under
        // "s1" gets the earlier session back. It has to be in the map before the exit monitor
        // starts, or a program that ends at once could stay listed.
        replaced = std::exchange(sessions_->sessions[session_id], session);
    }
    // The earlier program under this id could no longer be reached.
    if (replaced) {
        log::info(kLogTarget, "[ProcessManager] Replacing the running process of session: {}", session_id);
        kill_quietly(*replaced);
    }

    auto pumps = session->pumps;
    // The pipe is moved out of the capture, so this callable can run only once. PumpsLeft starts
    // at 2, one for each pump, so both must be launched for the count to reach zero.
    runtime_->spawn([sink = sink_, id = session_id, pipe = std::move(*out), pumps, flow = session->flow,
                     order = session->order]() mutable {
        return pump_output(sink, id, std::move(pipe), Stream::Out, pumps, flow, order);
    });
    runtime_->spawn([sink = sink_, id = session_id, pipe = std::move(*err), pumps, flow = session->err_flow,
                     order = session->order]() mutable {
        return pump_output(sink, id, std::move(pipe), Stream::Err, pumps, flow, order);
    });
    // Holding the whole session keeps the child available to the monitor after terminate or a
    // replacement has dropped the map entry.
    runtime_->spawn([sink = sink_, id = session_id, map = sessions_, session]() {
        return monitor_exit(sink, id, map, session);
    });
    log::info(kLogTarget, "[ProcessManager] Process spawned successfully: {}", session_id);
    co_return;
}

// Taking the writer out of the session marks a write as under way: a second call meanwhile finds
// it empty and throws instead of waiting or mixing its bytes in. The writer goes back only after
// success.
runtime::Task<void> ProcessManager::write_to_process(std::string session_id, std::string bytes) {
    log::info(kLogTarget, kRule);
    log::info(kLogTarget, "[ProcessManager] write_to_process called");
    log::info(kLogTarget, "[ProcessManager] Session ID: {}", session_id);
    log::info(kLogTarget, "[ProcessManager] Input to write: {}", as_quoted(bytes));
    log::info(kLogTarget, "[ProcessManager] Input bytes: {}", byte_list(bytes));
    std::shared_ptr<ProcessSession> session;
    std::optional<platform::AsyncPipeWriter> in;
    {
        log::info(kLogTarget, "[ProcessManager] Acquiring sessions lock...");
        std::lock_guard lock(sessions_->mutex);
        log::info(kLogTarget, "[ProcessManager] Sessions lock acquired");
        auto it = sessions_->sessions.find(session_id);
        if (it == sessions_->sessions.end()) fail("Process session not found: " + session_id);
        log::info(kLogTarget, "[ProcessManager] Session found, taking stdin out");
        session = it->second;
        in = std::exchange(session->stdin_pipe, std::nullopt);
    }
    log::info(kLogTarget, "[ProcessManager] Lock released");
    if (!in) {
        log::error(kLogTarget, "[ProcessManager] Process stdin not available");
        log::error(kLogTarget, kRule);
        throw Error("Process stdin not available");
    }
    log::info(kLogTarget, "[ProcessManager] stdin available, writing {} bytes", bytes.size());
    std::string failure;
    try {
        co_await in->write_all(bytes);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // A failed write closes the program's input for good.
    if (!failure.empty()) fail("Failed to write to stdin: " + failure);
    log::info(kLogTarget, "[ProcessManager] Bytes written successfully, now flushing...");
    log::info(kLogTarget, "[ProcessManager] Flush successful!");
    log::info(kLogTarget, "[ProcessManager] Wrote to process {}: {}", session_id, as_quoted(bytes));
    log::info(kLogTarget, "[ProcessManager] Putting stdin back into session");
    {
        std::lock_guard lock(sessions_->mutex);
        // Looked up again since the map was unlocked during the write: the program may have ended,
        // been terminated or been replaced. The writer is then dropped with this call.
        auto it = sessions_->sessions.find(session_id);
        // Only into the session it came from: a later start under the same
        // id has an input of its own.
        if (it != sessions_->sessions.end() && it->second == session) {
            session->stdin_pipe = std::move(in);
            log::info(kLogTarget, "[ProcessManager] stdin restored to session");
        }
    }
    log::info(kLogTarget, kRule);
}

runtime::Task<void> ProcessManager::terminate_process(std::string session_id) {
    std::shared_ptr<ProcessSession> session;
    {
        std::lock_guard lock(sessions_->mutex);
        auto it = sessions_->sessions.find(session_id);
        if (it == sessions_->sessions.end()) throw Error("Process session not found: " + session_id);
        session = std::move(it->second);
        // Erased before the kill, so from here on another terminate or write for this id gets
        // "Process session not found", and the program's end brings no "exit" event.
        sessions_->sessions.erase(it);
    }
    log::info(kLogTarget, "[ProcessManager] Terminating process: {}", session_id);
    try {
        session->child.kill();
    } catch (const std::exception& e) {
        throw Error(std::string("Failed to kill process: ") + e.what());
    }
    // What it left in its pipes follows at the page's pace, in its turns
    // with the other producers: it does not go ahead of this answer.
    try {
        auto executor = co_await asio::this_coro::executor;
        (void)co_await session->child.wait(executor);
    } catch (...) {
        // Its exit monitor reaps it just the same.
    }
    // Not left to the destructor, because the exit monitor may still hold the session. If both
    // remove the files, the later call finds an empty list.
    session->files.remove_now();
    log::info(kLogTarget, "[ProcessManager] Process terminated: {}", session_id);
}

// A snapshot: a listed session may be gone by the time the caller uses its id.
std::vector<std::string> ProcessManager::session_ids() const {
    std::lock_guard lock(sessions_->mutex);
    std::vector<std::string> ids;
    for (const auto& [id, s] : sessions_->sessions) ids.push_back(id);
    return ids;
}

void ProcessManager::kill_all() noexcept {
    std::map<std::string, std::shared_ptr<ProcessSession>> all;
    {
        std::lock_guard lock(sessions_->mutex);
        // Swapping empties the map in one step, so the kills run without the lock and a write
        // finishing later finds no session to return its writer to.
        all.swap(sessions_->sessions);
    }
    for (auto& [id, s] : all) {
        log::info(kLogTarget, "[ProcessManager] Ending the process of session {} with the app", id);
        kill_quietly(*s);
        // The app ends: its pumps read to the end without waiting for a page.
        s->flow->close();
        s->err_flow->close();
    }
}

}  // namespace velquor::process_manager
