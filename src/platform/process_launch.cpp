#include "platform/process_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/keeper/shared/keeper_contract.hpp"
#include "platform/keeper/keeper_program.hpp"
#include "platform/keeper/kept_programs.hpp"
#include "platform/detail/process_pidfd.hpp"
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

using keeper::Report;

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

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// What every child gets: `fds` as its descriptors 0, 1, 2, ... (each source
// above the last target, so that placing one cannot overwrite another) and
// nothing else, the folder, a group of its own (or a session), no blocked
// signals and the default SIGPIPE (the app ignores it). Handlers of the app
// are reset by posix_spawn itself; other ignored signals stay ignored, as
// across fork and exec.
int prepare(SpawnActions& s, const std::vector<int>& fds, const LaunchPlan& plan) {
    int rc = 0;
    for (std::size_t i = 0; i < fds.size() && rc == 0; ++i)
        rc = posix_spawn_file_actions_adddup2(&s.actions, fds[i], static_cast<int>(i));
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, static_cast<int>(fds.size()));
    if (rc == 0 && plan.cwd) rc = posix_spawn_file_actions_addchdir_np(&s.actions, plan.cwd->c_str());
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    flags |= plan.controlling_tty >= 0 ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    sigset_t none, pipe_default;
    sigemptyset(&none);
    sigemptyset(&pipe_default);
    sigaddset(&pipe_default, SIGPIPE);
    if (rc == 0) rc = posix_spawnattr_setflags(&s.attr, flags);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &pipe_default);
    return rc;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// posix_spawn along the candidates, as execvp goes along PATH. The pid, or
// throws with the failure's text.
pid_t spawn_program(const LaunchPlan& plan) {
    SpawnActions s;
    if (int rc = prepare(s, {plan.stdio[0], plan.stdio[1], plan.stdio[2]}, plan)) throw_os_error(rc);
    std::vector<char*> argv = pointers(plan.argv);
    std::vector<char*> envp = pointers(plan.envp);
    keeper::ExecFailures failures;
    for (const std::string& path : plan.exec_paths) {
        pid_t pid = -1;
        const int err = ::posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
        if (err == 0) return pid;
        if (!failures.try_next(err)) break;
    }
    throw_os_error(failures.error());
}

// A descriptor for the keeper, moved above the numbers it is placed at.
UniqueFd above_keeper_fds(int fd) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, keeper::kAppFd + 1);
    if (moved < 0) throw_os_error(errno);
    return UniqueFd(moved);
}

std::vector<std::string> keeper_argv(const LaunchPlan& plan, pid_t app, bool watch_app) {
    std::vector<std::string> argv{plan.keeper.empty() ? keeper_program() : plan.keeper,
                                  plan.under_keeper ? "tree" : "exec", std::to_string(app)};
    if (plan.controlling_tty >= 0) argv.emplace_back("--tty");
    if (plan.die_with_app && !plan.under_keeper) argv.emplace_back("--die-with-app");
    if (watch_app) argv.emplace_back("--watch-app");
    if (plan.under_keeper) {
        const std::string records = kept_program_record_folder();
        if (!records.empty()) argv.push_back("--record=" + records);
    }
    for (const auto& p : plan.exec_paths) argv.push_back("--path=" + p);
    argv.emplace_back("--");
    argv.insert(argv.end(), plan.argv.begin(), plan.argv.end());
    return argv;
}

// The pid of the started keeper, or -errno.
pid_t spawn_keeper(const LaunchPlan& plan, const std::vector<int>& fds, const std::vector<std::string>& args) {
    SpawnActions s;
    if (int rc = prepare(s, fds, plan)) return -rc;
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(plan.envp);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &s.actions, &s.attr, argv.data(), envp.data());
    return rc == 0 ? pid : -rc;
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

    if (command.inherit_env)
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
    if (command.keeper) {
        plan.keeper = command.keeper->string();
        if (plan.keeper.empty() || has_nul(plan.keeper)) throw_os_error(EINVAL);
    }
    return plan;
}

Launched launch(const LaunchPlan& plan) {
    if (!plan.under_keeper && !plan.die_with_app && plan.controlling_tty < 0) {
        const pid_t pid = spawn_program(plan);
        // Without pidfds (old kernels) the handle stays empty and waits poll.
        return Launched{pid, UniqueFd(pidfd_open(pid))};
    }

    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) throw_os_error(errno);
    UniqueFd report_read(report[0]), report_write(report[1]);
    UniqueFd control_read, control_write;
    const pid_t app = ::getpid();
    int app_fd = -1;
    if (plan.under_keeper) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) < 0) throw_os_error(errno);
        control_read = UniqueFd(fds[0]);
        control_write = above_stdio(UniqueFd(fds[1]));
        // kill() must never block on it.
        if (::fcntl(control_write.get(), F_SETFL, O_NONBLOCK) < 0) throw_os_error(errno);
        app_fd = own_pidfd(app);
    }
    // Each stream's source is above 2; the keeper's pipes go above 5.
    std::vector<int> fds{plan.stdio[0], plan.stdio[1], plan.stdio[2]};
    UniqueFd placed_report = above_keeper_fds(report_write.get());
    report_write.reset();
    fds.push_back(placed_report.get());
    UniqueFd placed_control, placed_app;
    if (plan.under_keeper) {
        placed_control = above_keeper_fds(control_read.get());
        control_read.reset();
        fds.push_back(placed_control.get());
        if (app_fd >= 0) {
            placed_app = above_keeper_fds(app_fd);
            fds.push_back(placed_app.get());
        }
    }
    const std::vector<std::string> args = keeper_argv(plan, app, app_fd >= 0);

    // The app's copies of the keeper's pipe ends are closed once it exists
    // (or could not be made), so that reading the report to its end here is
    // the only wait: it ends at the program's exec.
    pid_t pid;
    if (plan.die_with_app && !plan.under_keeper) {
        // The keeper arms the death signal, which follows the spawning
        // thread. A kept tree needs none: its keeper watches the app.
        pid = SpawnerThread::instance()
                  .start([&, report_end = std::move(placed_report)]() mutable {
                      const pid_t started = spawn_keeper(plan, fds, args);
                      report_end.reset();
                      return started;
                  })
                  .get();
    } else {
        pid = spawn_keeper(plan, fds, args);
        placed_report.reset();
        placed_control.reset();
        placed_app.reset();
    }
    if (pid < 0) throw_os_error(-pid);

    Report reports[2]{};
    std::size_t got = 0;
    while (got < sizeof reports) {
        ssize_t n = ::read(report_read.get(), reinterpret_cast<char*>(reports) + got, sizeof reports - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    const std::size_t count = got / sizeof(Report);
    std::optional<int> failure;
    std::optional<pid_t> program;
    for (std::size_t i = 0; i < count; ++i) {
        if (reports[i].kind == Report::kFailed && !failure) failure = reports[i].value;
        if (reports[i].kind == Report::kStarted) program = static_cast<pid_t>(reports[i].value);
    }
    const bool whole = got % sizeof(Report) == 0;
    const bool started = whole && !failure && (plan.under_keeper ? program.has_value() : count == 0);
    if (!started) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A keeper that ended without a word was refused or killed.
        throw_os_error(failure.value_or(EIO));
    }

    Launched launched{pid, UniqueFd(pidfd_open(pid))};
    if (plan.under_keeper) {
        launched.program_pid = *program;
        launched.keeper_control = std::move(control_write);
    }
    return launched;
}

}  // namespace velquor::platform::detail
