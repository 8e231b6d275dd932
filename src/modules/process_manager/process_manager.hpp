#pragma once
// Interactive programs: started with all three standard streams piped and
// kept under the front end's session id while the front end feeds them
// input. Their output goes out as "process-output" events
// {"session_id", "output_type": "stdout" | "stderr" | "exit", "data"}.
//
//   auto m = std::make_shared<ProcessManager>(app);            // once, at set-up
//   co_await m->spawn_process("s1", "/usr/bin/python3", {"-u", script});
//   co_await m->write_to_process("s1", "5\n");
//   co_await m->terminate_process("s1");                        // no "exit" event then
//
// Per program, two output pumps send what it writes: at a line feed, past
// 4096 bytes, after 10 ms of quiet, and at the end (a character split
// between two sends is carried to the next one), at the pace the door takes
// it: past shell::EventFlow's bounds of output the page has not taken, the
// pumps stop reading and the program waits on its write; what gathered in
// the pipe meanwhile goes in one event once there is room. An exit monitor
// removes the session when the program ends and sends "Process exited with
// code: N\n" once both pumps reached the end of their streams (waiting for
// them while output moves or waits for the page, else about 1 s). Starting
// another program under an id in use kills the earlier one with its process
// group; kill_all() ends every program left. A terminated program's output
// left in its pipe follows at the page's pace, behind terminate's answer;
// what is left at the app's exit is read without waiting for the page.
// Failures throw velquor::Error with the learner's text.
#include <memory>
#include <string>
#include <vector>

#include "modules/process_manager/run_files.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace velquor::runtime {
class Runtime;
}

namespace velquor::process_manager {

namespace detail {
struct SessionMap;
}

class ProcessManager {
public:
    explicit ProcessManager(const shell::AppHandle& app);
    ~ProcessManager();

    // "Failed to spawn process: <system text>"; "Failed to get stdout" /
    // "Failed to get stderr".
    // `files` are removed once the program has ended (run_files.hpp).
    runtime::Task<void> spawn_process(std::string session_id, std::string executable, std::vector<std::string> args,
                                      RunFiles files = {});
    // Writes the bytes as they are. "Process session not found: <id>",
    // "Process stdin not available" (another write is under way, or an
    // earlier one failed), "Failed to write to stdin: <system text>".
    runtime::Task<void> write_to_process(std::string session_id, std::string bytes);
    // Kills the program's process group and waits for it to end.
    // "Process session not found: <id>", "Failed to kill process: <text>".
    runtime::Task<void> terminate_process(std::string session_id);

    // The ids of the sessions, in no order.
    std::vector<std::string> session_ids() const;
    // Kills every program still held (the app's exit); never blocks on one.
    void kill_all() noexcept;

private:
    runtime::Runtime* runtime_;
    std::shared_ptr<shell::EventSink> sink_;
    runtime::CancelToken exit_;
    std::shared_ptr<detail::SessionMap> sessions_;
};

}  // namespace velquor::process_manager
