#pragma once
// Terminal sessions: bash in a pseudo terminal of 30 rows and 120 columns,
// its screen output sent line by line as "terminal-output" events
// {"session_id", "data", "output_type": "Stdout" | "Success" | "Error"}.
//
//   auto m = std::make_shared<PtyManager>(app);          // once, at set-up
//   std::string id = co_await m->create_terminal_session();
//   co_await m->write_to_terminal(id, "ls\n");
//   co_await m->terminate_terminal(id);
//
// The first line of a session is followed once by the ready notice; when the
// output ends the shell's exit is told in a closing notice. A session stays
// listed until it is terminated, also after its shell ended. Terminating one
// hangs up the shell's process group (SIGHUP, and SIGKILL after a short
// grace); kill_all() hangs up every shell left at the app's exit. Output is
// read at the pace the door takes it (shell::EventFlow): a job that writes
// faster than the page takes waits on its write, as in a terminal, and the
// lines that waited go out together in one event. What is left when the
// session is terminated follows at the page's pace, behind the answer.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace velquor::runtime {
class Runtime;
}

namespace velquor::pty_terminal {

namespace detail {
struct SessionMap;
}

struct TerminalSettings {
    // How long a hung-up shell may take to end before it is killed.
    std::chrono::milliseconds hangup_grace{500};
};

class PtyManager {
public:
    explicit PtyManager(const shell::AppHandle& app, TerminalSettings settings = {});
    ~PtyManager();

    // The new session's id (a random UUID). Throws velquor::Error with the
    // failing step's system text.
    runtime::Task<std::string> create_terminal_session();
    runtime::Task<std::vector<std::string>> list_terminal_sessions();
    // The bytes as they are. "Session not found: <id>", or the system's text.
    runtime::Task<void> write_to_terminal(std::string session_id, std::string data);
    // Null also for an id that is not open.
    runtime::Task<void> terminate_terminal(std::string session_id);

    void kill_all() noexcept;

private:
    runtime::Runtime* runtime_;
    std::shared_ptr<shell::EventSink> sink_;
    runtime::CancelToken exit_;
    TerminalSettings settings_;
    // Taken first by every command, for its whole body.
    runtime::AsyncMutex manager_lock_;
    std::shared_ptr<detail::SessionMap> sessions_;
};

}  // namespace velquor::pty_terminal
