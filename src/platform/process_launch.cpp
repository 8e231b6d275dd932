#include "platform/process_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/keeper_process.hpp"
#include "platform/keeper_program.hpp"
#include "platform/kept_programs.hpp"
#include "platform/process_pidfd.hpp"
#include "platform/raw_syscall.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

extern char** environ;

namespace velquor::platform::detail {
namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The death signal is tied to the thread that starts the child, not to the
// process, so every start that arms one happens on one thread that is never
// ended.
class SpawnerThread {
public:
    static SpawnerThread& instance() {
        // Never destroyed: the thread must outlive every child it made.
        static SpawnerThread* self = new SpawnerThread;
        return *self;
    }

    // Runs f on the spawner thread; its result comes through the future.
    template <typename F>
    auto start(F f) -> std::future<decltype(f())> {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto result = task->get_future();
        {
            std::lock_guard lock(mu_);
            queue_.emplace_back([task] { (*task)(); });
        }
        cv_.notify_one();
        return result;
    }

private:
    SpawnerThread() { std::thread([this] { loop(); }).detach(); }

    [[noreturn]] void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

struct ExecArrays {
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::vector<const char*> paths;
};

// What the error pipe carries: {1, errno} from a child that failed before
// exec (or a keeper that could not start its program), {0, pid} from a
// keeper whose program has started.
struct LaunchReport {
    std::int32_t kind;
    std::int32_t value;
};

// Everything the child reads, as plain values made before the clone.
struct ChildPlan {
    char* const* argv;
    char* const* envp;
    const char* const* paths;
    std::size_t path_count;
    const char* cwd;  // null: the app's
    int stdio[3];
    int controlling_tty;
    int death_signal;  // 0: none
    pid_t parent;
    int err_fd;
    // The clone left every handler at its default already.
    bool handlers_cleared;
};

// The child shares the app's memory until it execs (CLONE_VM | CLONE_VFORK,
// as posix_spawn does), so it copies no page tables. It must not touch
// anything the app's other threads use: only raw system calls on the plain
// values of its ChildPlan, no libc state (errno stays unused), no sanitizer
// runtime, and no signal handler of the app may run in it.
#define VELQUOR_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

// The kernel's struct for rt_sigaction (not libc's).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// A system call as -errno or its result. (errno is the held spawner
// thread's, read back at once.)
VELQUOR_CHILD_CODE long raw(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
    const long r = ::syscall(n, a, b, c, d);
    return r == -1 ? -errno : r;
}

[[noreturn]] VELQUOR_CHILD_CODE void child_fail(const ChildPlan& plan, long negative_errno) {
    LaunchReport r{1, static_cast<std::int32_t>(-negative_errno)};
    raw(SYS_write, plan.err_fd, reinterpret_cast<long>(&r), sizeof r);
    for (;;) raw(SYS_exit, 127);
}

VELQUOR_CHILD_CODE int child_main(void* arg) {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
    long r;
    // Handlers are the app's code on the app's memory: back to the default
    // before any signal can be let in. SIGPIPE too (the app ignores it;
    // programs expect the default); other ignored signals stay ignored, as
    // across fork and exec.
    for (int sig = 1; sig < 65; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        if (plan.handlers_cleared && sig != SIGPIPE) continue;
        KernelSigaction old{};
        if (raw(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&old), 8) != 0) continue;
        const bool handled = old.handler != SIG_DFL && old.handler != SIG_IGN;
        if (handled || sig == SIGPIPE) {
            KernelSigaction dfl{};
            dfl.handler = SIG_DFL;
            raw(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, 8);
        }
    }
    if (plan.death_signal) {
        if ((r = raw(SYS_prctl, PR_SET_PDEATHSIG, plan.death_signal)) < 0) child_fail(plan, r);
        // The app may have died before the signal was armed.
        if (raw(SYS_getppid) != plan.parent) for (;;) raw(SYS_exit, 127);
    }
    if (plan.controlling_tty >= 0) {
        if ((r = raw(SYS_setsid)) < 0) child_fail(plan, r);
        if ((r = raw(SYS_ioctl, plan.controlling_tty, TIOCSCTTY, 0)) < 0) child_fail(plan, r);
    } else if ((r = raw(SYS_setpgid, 0, 0)) < 0) {
        child_fail(plan, r);
    }
    for (int i = 0; i < 3; ++i) {
        // Each source is above 2, so never its own target.
        if ((r = raw(SYS_dup3, plan.stdio[i], i, 0)) < 0) child_fail(plan, r);
    }
    if (plan.cwd && (r = raw(SYS_chdir, reinterpret_cast<long>(plan.cwd))) < 0) child_fail(plan, r);
    // Descriptors opened elsewhere without close-on-exec must not leak either.
    raw(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    const std::uint64_t none = 0;
    raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, 8);

    bool denied = false;
    long err = -ENOENT;
    for (std::size_t i = 0; i < plan.path_count; ++i) {
        err = raw(SYS_execve, reinterpret_cast<long>(plan.paths[i]), reinterpret_cast<long>(plan.argv),
                  reinterpret_cast<long>(plan.envp));
        if (err == -EACCES) {
            denied = true;
        } else if (err != -ENOENT && err != -ENOTDIR && err != -ESTALE && err != -ENODEV && err != -ETIMEDOUT) {
            break;  // a real failure of a found program, as execvp stops
        }
    }
    if (denied && (err == -ENOENT || err == -ENOTDIR)) err = -EACCES;
    child_fail(plan, err);
}

// The child's stack: launches run one at a time on the spawner thread, so
// one suffices. Made once, never freed.
constexpr std::size_t kChildStackSize = 256 * 1024;
void* child_stack_base() {
    static void* base = [] {
        void* mapped =
            ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED) throw_os_error(errno);
        return mapped;
    }();
    return base;
}

// Runs start() with every signal blocked in the calling thread: no handler
// of the app may run in a child on the app's memory before it has set its
// own. Returns start()'s pid or -errno.
template <typename F>
pid_t with_signals_blocked(F start) {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = start();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

// Starts the child without copying the app; the calling thread is held
// until the child has exec'd or given up. Returns its pid or -errno.
pid_t start_child(ChildPlan& plan) {
    void* stack = child_stack_base();
    return with_signals_blocked([&]() -> pid_t {
        return static_cast<pid_t>(
            clone_sharing_memory(CLONE_VFORK, stack, kChildStackSize, child_main, &plan, plan.handlers_cleared));
    });
}

// A pidfd of this process for keepers to watch, opened once per process (a
// forked copy opens its own); -1 where the system has no pidfds.
int own_pidfd(pid_t self) {
    static std::mutex mu;
    static pid_t owner = 0;
    static int fd = -1;
    std::lock_guard lock(mu);
    if (owner != self) {
        UniqueFd opened(pidfd_open(self));
        fd = opened ? above_stdio(std::move(opened)).release() : -1;
        owner = self;
    }
    return fd;
}

UniqueFd make_error_pipe(UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) throw_os_error(errno);
    UniqueFd read_end(fds[0]);
    write_end = above_stdio(UniqueFd(fds[1]));
    return read_end;
}

}  // namespace

UniqueFd above_stdio(UniqueFd fd) {
    if (!fd || fd.get() > 2) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw_os_error(errno);
    return UniqueFd(moved);
}

LaunchPlan plan_for(const Command& command) {
    LaunchPlan plan;
    if (command.program.empty()) throw_os_error(ENOENT);
    if (has_nul(command.program)) throw_os_error(EINVAL);

    plan.argv.push_back(command.program);
    for (const auto& a : command.args) {
        if (has_nul(a)) throw_os_error(EINVAL);
        plan.argv.push_back(a);
    }

    for (char** e = environ; e && *e; ++e) plan.envp.emplace_back(*e);
    for (const auto& [key, value] : command.env) {
        if (key.empty() || key.find('=') != std::string::npos || has_nul(key) || has_nul(value))
            throw_os_error(EINVAL);
        std::string prefix = key + "=";
        std::erase_if(plan.envp, [&](const std::string& entry) { return entry.starts_with(prefix); });
        plan.envp.push_back(prefix + value);
    }

    if (command.program.find('/') != std::string::npos) {
        plan.exec_paths.push_back(command.program);
    } else {
        std::string search = "/bin:/usr/bin";
        for (const auto& entry : plan.envp) {
            if (entry.starts_with("PATH=")) search = entry.substr(5);
        }
        std::size_t start = 0;
        for (;;) {
            std::size_t colon = search.find(':', start);
            std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            plan.exec_paths.push_back((dir.empty() ? std::string(".") : dir) + "/" + command.program);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }

    if (command.cwd) {
        plan.cwd = command.cwd->string();
        if (has_nul(*plan.cwd)) throw_os_error(EINVAL);
    }
    plan.die_with_app = command.die_with_app;
    plan.under_keeper = command.end_tree_with_child;
    return plan;
}

Launched launch(const LaunchPlan& plan) {
    UniqueFd err_write;
    UniqueFd err_read = make_error_pipe(err_write);
    UniqueFd control_read, control_write;
    KeeperMemory keeper_memory;
    if (plan.under_keeper) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) < 0) throw_os_error(errno);
        control_read = above_stdio(UniqueFd(fds[0]));
        control_write = above_stdio(UniqueFd(fds[1]));
        // kill() must never block on it.
        if (::fcntl(control_write.get(), F_SETFL, O_NONBLOCK) < 0) throw_os_error(errno);
        keeper_memory = KeeperMemory(kept_program_record_folder(), keeper_program());
    }

    // Everything the child needs is made before it starts: it cannot allocate.
    ExecArrays arrays;
    for (const auto& a : plan.argv) arrays.argv.push_back(const_cast<char*>(a.c_str()));
    arrays.argv.push_back(nullptr);
    for (const auto& e : plan.envp) arrays.envp.push_back(const_cast<char*>(e.c_str()));
    arrays.envp.push_back(nullptr);
    for (const auto& p : plan.exec_paths) arrays.paths.push_back(p.c_str());
    const pid_t parent = ::getpid();
    const char* cwd = plan.cwd ? plan.cwd->c_str() : nullptr;
    // A keeper that watches the app's process through a pidfd needs no
    // death signal, which would come with the end of the thread that
    // started it, so it is started here rather than on the spawner thread.
    const int app_fd = plan.under_keeper ? own_pidfd(parent) : -1;

    // The app's copies of the child's pipe ends are closed once the child
    // exists (or could not be made), so that reading the report to its end
    // here is the only wait: it ends at the exec.
    std::future<pid_t> starting;
    pid_t started_here = 0;
    // A keeper must live to end its program's tree, so it is told with a
    // signal it handles (it also sees the app go through its control pipe).
    const KeeperStart keeper_start{.argv = arrays.argv.data(),
                                   .envp = arrays.envp.data(),
                                   .paths = arrays.paths.data(),
                                   .path_count = arrays.paths.size(),
                                   .cwd = cwd,
                                   .stdio = {plan.stdio[0], plan.stdio[1], plan.stdio[2]},
                                   .controlling_tty = plan.controlling_tty,
                                   .death_signal = plan.die_with_app && app_fd < 0 ? SIGTERM : 0,
                                   .parent = parent,
                                   .report_fd = err_write.get(),
                                   .control_fd = control_read.get(),
                                   .app_fd = app_fd};
    ChildPlan child{.argv = arrays.argv.data(),
                    .envp = arrays.envp.data(),
                    .paths = arrays.paths.data(),
                    .path_count = arrays.paths.size(),
                    .cwd = cwd,
                    .stdio = {plan.stdio[0], plan.stdio[1], plan.stdio[2]},
                    .controlling_tty = plan.controlling_tty,
                    .death_signal = plan.die_with_app ? SIGKILL : 0,
                    .parent = parent,
                    .err_fd = err_write.get()};
    // Takes the app's copies of the pipe ends: they close as it returns, on
    // the thread that ran it.
    auto start_kept = [&]([[maybe_unused]] UniqueFd report_end, [[maybe_unused]] UniqueFd control_end) -> pid_t {
        return with_signals_blocked([&] { return start_keeper(keeper_memory, keeper_start); });
    };
    if (plan.under_keeper && app_fd >= 0) {
        started_here = start_kept(std::move(err_write), std::move(control_read));
    } else if (plan.under_keeper) {
        starting = SpawnerThread::instance().start(
            [&, report_end = std::move(err_write), control_end = std::move(control_read)]() mutable -> pid_t {
                return start_kept(std::move(report_end), std::move(control_end));
            });
    } else {
        starting = SpawnerThread::instance().start([&, report_end = std::move(err_write)]() mutable -> pid_t {
            const pid_t started = start_child(child);
            report_end.reset();
            return started;
        });
    }

    // The pipe ends at exec (success) or carries the child's failure; under
    // a keeper it carries the program's pid first (a failure to exec it may
    // come before or after) and ends once the program has been exec'd.
    LaunchReport reports[2]{};
    std::size_t got = 0;
    while (got < sizeof reports) {
        ssize_t n = ::read(err_read.get(), reinterpret_cast<char*>(reports) + got, sizeof reports - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    const pid_t pid = starting.valid() ? starting.get() : started_here;
    if (pid < 0) throw_os_error(-pid);
    const std::size_t count = got / sizeof(LaunchReport);
    std::optional<int> failure;
    std::optional<pid_t> program;
    for (std::size_t i = 0; i < count; ++i) {
        if (reports[i].kind == 1 && !failure) failure = reports[i].value;
        if (reports[i].kind == 0) program = static_cast<pid_t>(reports[i].value);
    }
    const bool whole = got % sizeof(LaunchReport) == 0;
    const bool started = whole && !failure && (plan.under_keeper ? program.has_value() : count == 0);
    if (!started) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw_os_error(failure.value_or(EIO));
    }

    // Without pidfds (old kernels) the handle stays empty and waits poll.
    Launched launched{pid, UniqueFd(pidfd_open(pid))};
    if (plan.under_keeper) {
        launched.program_pid = *program;
        launched.keeper_control = std::move(control_write);
        launched.keeper_memory = std::move(keeper_memory);
    }
    return launched;
}

}  // namespace velquor::platform::detail
