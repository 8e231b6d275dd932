#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/keeper/shared/keeper_contract.hpp"
#include "platform/process_launch.hpp"
#include "platform/process_reaper.hpp"
#include "platform/process_signals.hpp"
#include "platform/process_state.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {
namespace {

struct PipePair {
    UniqueFd read;
    UniqueFd write;
};

PipePair make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) throw_os_error(errno);
    UniqueFd r(fds[0]), w(fds[1]);
    return {detail::above_stdio(std::move(r)), detail::above_stdio(std::move(w))};
}

// Signals the group, then the child itself in case it left the group.
// ESRCH is fine (nothing left to kill); the first other error is returned.
int kill_group_and_leader(const Child::State& s) noexcept {
    if (s.keeper_control) {
        // The keeper kills the tree, then ends like the program; a keeper
        // already gone has ended it (EPIPE), and a full pipe has a byte.
        const unsigned char byte = keeper::kEndTree;
        ssize_t ignored = ::write(s.keeper_control.get(), &byte, 1);
        (void)ignored;
        return 0;
    }
    int err = 0;
    if (::kill(-s.pid, SIGKILL) < 0 && errno != ESRCH) err = errno;
    if (::kill(s.pid, SIGKILL) < 0 && errno != ESRCH && err == 0) err = errno;
    return err;
}

}  // namespace

Child::Child(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Child dropped(std::move(*this));  // the old child gets the drop treatment
        state_ = std::move(other.state_);
    }
    return *this;
}

Child::~Child() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    if (state_->status) return;
    if (state_->kill_on_drop) kill_group_and_leader(*state_);
    detail::reap_in_background(state_->pid, std::move(state_->pidfd), std::move(state_->keeper_control));
}

pid_t Child::pid() const noexcept { return state_->program_pid > 0 ? state_->program_pid : state_->pid; }

std::optional<PipeWriter> Child::take_stdin() { return std::exchange(state_->stdin_pipe, std::nullopt); }
std::optional<PipeReader> Child::take_stdout() { return std::exchange(state_->stdout_pipe, std::nullopt); }
std::optional<PipeReader> Child::take_stderr() { return std::exchange(state_->stderr_pipe, std::nullopt); }

std::optional<ExitStatus> Child::try_wait() {
    std::lock_guard lock(state_->mu);
    if (state_->status) return state_->status;
    if (state_->end_group_with_child && !state_->keeper_control) {
        siginfo_t info{};
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == state_->pid) {
            // Ended but not reaped yet: the group id is still ours.
            if (::kill(-state_->pid, SIGKILL) < 0) {
                // ESRCH: nothing left in the group.
            }
        }
    }
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(state_->pid, &status, WNOHANG);
        if (r == state_->pid) {
            state_->status = ExitStatus::from_wait_status(status);
            state_->pidfd.reset();
            state_->keeper_control.reset();
            return state_->status;
        }
        if (r == 0) return std::nullopt;
        if (errno != EINTR) throw_os_error(errno);
    }
}

ExitStatus Child::wait_blocking() {
    for (;;) {
        if (auto s = try_wait()) return *s;
        // Wait for the end without reaping, so that the lock is not held
        // (kill() stays possible meanwhile); try_wait() then reaps.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) < 0 && errno != EINTR) {
            // Reaped by another thread meanwhile? Then the status is there.
            if (auto s = try_wait()) return *s;
            throw_os_error(errno);
        }
    }
}

asio::awaitable<ExitStatus> Child::wait(asio::any_io_executor executor) {
    if (auto s = try_wait()) co_return *s;
    int watch = -1;
    {
        std::lock_guard lock(state_->mu);
        if (state_->pidfd) watch = ::fcntl(state_->pidfd.get(), F_DUPFD_CLOEXEC, 3);
    }
    if (watch >= 0) {
        // A pidfd turns readable when the process ends.
        asio::posix::stream_descriptor pidfd(executor, watch);
        for (;;) {
            if (auto s = try_wait()) co_return *s;
            co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
        }
    }
    asio::steady_timer tick(executor);
    for (;;) {
        if (auto s = try_wait()) co_return *s;
        tick.expires_after(std::chrono::milliseconds(20));
        co_await tick.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<std::optional<ExitStatus>> Child::wait_until(asio::any_io_executor executor,
                                                             std::chrono::steady_clock::time_point deadline) {
    if (auto s = try_wait()) co_return s;
    int watch = -1;
    {
        std::lock_guard lock(state_->mu);
        if (state_->pidfd) watch = ::fcntl(state_->pidfd.get(), F_DUPFD_CLOEXEC, 3);
    }
    if (watch < 0) {
        asio::steady_timer tick(executor);
        for (;;) {
            if (auto s = try_wait()) co_return s;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) co_return std::nullopt;
            tick.expires_at(std::min(deadline, now + std::chrono::milliseconds(20)));
            co_await tick.async_wait(asio::use_awaitable);
        }
    }
    // The timer ends the wait on the pidfd by cancelling it, so the end of
    // the child resumes this wait directly, not through a second task. Both
    // stay alive until the timer's handler has run (the shared_ptr it holds).
    struct Watch {
        Watch(const asio::any_io_executor& ex, int fd, std::chrono::steady_clock::time_point at)
            : pidfd(ex, fd), timer(ex, at) {}
        asio::posix::stream_descriptor pidfd;
        asio::steady_timer timer;
        bool expired = false;
    };
    auto w = std::make_shared<Watch>(executor, watch, deadline);
    w->timer.async_wait([w](const asio::error_code& ec) {
        if (ec) return;
        w->expired = true;
        w->pidfd.cancel();
    });
    struct StopTimer {
        Watch& w;
        ~StopTimer() { w.timer.cancel(); }
    } stop_timer{*w};
    for (;;) {
        if (auto s = try_wait()) co_return s;
        if (w->expired) co_return std::nullopt;
        asio::error_code ec;
        co_await w->pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                                     asio::redirect_error(asio::use_awaitable, ec));
        // Cancelled by the timer: seen above. Cancelled by the caller, or failed: thrown.
        if (ec && !(ec == asio::error::operation_aborted && w->expired)) throw asio::system_error(ec);
    }
}

void Child::kill() {
    std::lock_guard lock(state_->mu);
    if (state_->status) return;  // reaped: the id may already be someone else's
    if (int err = kill_group_and_leader(*state_)) throw_os_error(err);
}

void Child::signal_group(int sig) noexcept {
    std::lock_guard lock(state_->mu);
    if (state_->status || sig < 1 || sig > 64) return;
    if (state_->keeper_control) {
        // Only the keeper knows whether the program's group id is still its.
        const auto byte = static_cast<unsigned char>(sig);
        ssize_t ignored = ::write(state_->keeper_control.get(), &byte, 1);
        (void)ignored;
        return;
    }
    (void)::kill(-state_->pid, sig);
}

Child spawn(const Command& command) {
    ignore_sigpipe();
    detail::LaunchPlan plan = detail::plan_for(command);

    UniqueFd null_dev;
    auto null_fd = [&]() -> int {
        if (!null_dev) {
            null_dev = UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (!null_dev) throw_os_error(errno);
            null_dev = detail::above_stdio(std::move(null_dev));
        }
        return null_dev.get();
    };

    auto state = std::make_unique<Child::State>();
    state->kill_on_drop = command.kill_on_drop;
    state->end_group_with_child = command.end_group_with_child;
    // Child ends stay open here until the child has them, then close.
    UniqueFd child_in, child_out, child_err;
    if (command.stdin_mode == Stdio::piped) {
        auto p = make_pipe();
        child_in = std::move(p.read);
        state->stdin_pipe.emplace(std::move(p.write));
        plan.stdio[0] = child_in.get();
    } else {
        plan.stdio[0] = null_fd();
    }
    if (command.stdout_mode == Stdio::piped) {
        auto p = make_pipe();
        child_out = std::move(p.write);
        state->stdout_pipe.emplace(std::move(p.read));
        plan.stdio[1] = child_out.get();
    } else {
        plan.stdio[1] = null_fd();
    }
    if (command.stderr_mode == Stdio::piped) {
        auto p = make_pipe();
        child_err = std::move(p.write);
        state->stderr_pipe.emplace(std::move(p.read));
        plan.stdio[2] = child_err.get();
    } else {
        plan.stdio[2] = null_fd();
    }

    detail::Launched launched = detail::launch(plan);
    state->adopt(std::move(launched));
    return ChildAccess::make(std::move(state));
}

void start_as_learners(Command& command, LearnersStart kind) {
    command.die_with_app = true;
    command.end_tree_with_child = true;
    if (kind == LearnersStart::end_with_run) {
        command.kill_on_drop = true;
        command.end_group_with_child = true;
    }
}

}  // namespace velquor::platform
