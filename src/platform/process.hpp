#pragma once
// Child processes, started from an argument list (never a shell string).
//
//   Child child = spawn({.program = "llama-server",
//                        .args = {"--port", "8080"},
//                        .cwd = runtime_dir,
//                        .env = {{"LLAMA_API_KEY", key}},
//                        .stdout_mode = Stdio::piped,
//                        .stderr_mode = Stdio::piped,
//                        .kill_on_drop = true,
//                        .die_with_app = true});
//   PipeReader out = *child.take_stdout();
//   ExitStatus st = co_await child.wait(executor);
//
// Every child:
//   - runs in a process group of its own (kill() reaches what it started);
//   - gets only descriptors 0-2: everything else the application holds is
//     closed at exec;
//   - starts with the default SIGPIPE disposition and no blocked signals.
// A program without "/" is looked up in the child's PATH (the application's
// unless `env` sets one; "/bin:/usr/bin" when there is none).
//
// spawn() throws velquor::Error whose text is the system's, e.g.
// "No such file or directory (os error 2)" for a missing program or working
// folder. The failure is reported by the child through a pipe before exec,
// so a failed start never looks like a program that exited with 127.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "platform/pipe.hpp"
#include "platform/process_exit_status.hpp"

namespace velquor::platform {

// What a standard stream of the child is connected to. Nothing is inherited
// from the application: its own standard streams may carry a protocol.
enum class Stdio { null, piped };

struct Command {
    std::string program;
    std::vector<std::string> args;
    // Working folder; the application's when unset.
    std::optional<std::filesystem::path> cwd;
    // Added to (or replacing entries of) the application's environment.
    std::vector<std::pair<std::string, std::string>> env;
    // When false, `env` is the child's whole environment.
    bool inherit_env = true;
    Stdio stdin_mode = Stdio::null;
    Stdio stdout_mode = Stdio::null;
    Stdio stderr_mode = Stdio::null;
    // Destroying an unwaited Child kills its group (it is always reaped).
    bool kill_on_drop = false;
    // The child is killed when the application ends, however it ends
    // (PR_SET_PDEATHSIG, armed by velquor-keeper before it execs the
    // program, which is started from a thread that lives as long as the app).
    bool die_with_app = false;
    // When the child ends, whatever it started in its process group is
    // killed before the child is reaped (the group id cannot be reused
    // until then), so nothing it left running outlives it.
    bool end_group_with_child = false;
    // The child runs under a keeper (velquor-keeper, a child subreaper, see
    // src/platform/keeper/program/keeper_tree.hpp) that owns everything the child starts,
    // whatever it does with sessions or groups, and kills all of it when the
    // child ends, when kill() is called, and when the app goes away by any
    // road (SIGKILL included: the keeper watches the app's process and sees
    // its control pipe close). The child still gets its own process group
    // and, with die_with_app, dies with its keeper. pid() is the child's
    // own; its exit status is reported unchanged once the tree is gone, so a
    // run's outputs end with it.
    bool end_tree_with_child = false;
    // The keeper to start it through, in place of this build's own (a build
    // proving that its own keeper runs).
    std::optional<std::filesystem::path> keeper;
};

// A started child. Destroying it never leaves a zombie: an unwaited child is
// reaped in the background (and killed first when kill_on_drop was set).
// The waiting and kill operations may be called from different threads.
class Child {
public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    pid_t pid() const noexcept;

    // The application's ends of piped streams; each can be taken once.
    std::optional<PipeWriter> take_stdin();
    std::optional<PipeReader> take_stdout();
    std::optional<PipeReader> take_stderr();

    // The status if the child has ended, without blocking.
    std::optional<ExitStatus> try_wait();
    // Blocks the calling thread until the child ends.
    ExitStatus wait_blocking();
    // Waits on `executor` without holding a thread (a pidfd where the system
    // has them). Cancellable; the Child must outlive the wait.
    asio::awaitable<ExitStatus> wait(asio::any_io_executor executor);
    // As wait(), but nullopt once `deadline` has passed with the child still
    // running (it is left running).
    asio::awaitable<std::optional<ExitStatus>> wait_until(asio::any_io_executor executor,
                                                          std::chrono::steady_clock::time_point deadline);

    // SIGKILL to the child's whole process group (under a keeper: to its
    // whole tree, through the keeper). Does nothing once the child has been
    // waited for, so it can never hit a reused process id.
    void kill();
    // Sends sig to the child's process group (a hang-up, say); under a
    // keeper, through the keeper, to the program's group until the program
    // has ended. Does nothing once the child has been waited for; errors
    // are ignored.
    void signal_group(int sig) noexcept;

    struct State;

private:
    friend struct ChildAccess;
    explicit Child(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

Child spawn(const Command& command);

// How what a learner starts is started: a terminal shell, an interactive
// program, and (with end_with_run) a batch run or its compiler.
enum class LearnersStart {
    // Dies with the app; everything it starts ends with it.
    tree,
    // The same, and it ends when its Child is dropped: an abandoned run
    // leaves nothing behind.
    end_with_run,
};
// Sets the flags of `kind` on `command` (other fields are left as they are).
void start_as_learners(Command& command, LearnersStart kind);

}  // namespace velquor::platform
