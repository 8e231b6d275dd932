#include "platform/process_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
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

#include "platform/keeper_program.hpp"
#include "platform/kept_programs.hpp"
#include "platform/process_pidfd.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

extern char** environ;

namespace velquor::platform::detail {
namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The death signal is tied to the thread that forks, not to the process, so
// every fork happens on one thread that is never ended.
class SpawnerThread {
public:
    static SpawnerThread& instance() {
        // Never destroyed: the thread must outlive every child it made.
        static SpawnerThread* self = new SpawnerThread;
        return *self;
    }

    template <typename F>
    auto run(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            std::lock_guard lock(mu_);
            queue_.emplace_back([&task] { task(); });
        }
        cv_.notify_one();
        return result.get();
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
    // Descriptors the keeper inherits (its report and control ends).
    int inherited[2] = {-1, -1};
};

// What the error pipe carries: {1, errno} from a child that failed before
// exec, {0, pid} from a keeper whose program has started.
struct LaunchReport {
    std::int32_t kind;
    std::int32_t value;
};

[[noreturn]] void report_and_exit(int err_fd, int err) {
    LaunchReport r{1, err};
    ssize_t ignored = ::write(err_fd, &r, sizeof r);
    (void)ignored;
    ::_exit(127);
}

// In the child between fork and exec: async-signal-safe calls only, no
// allocation. Reports the errno of the first failure through err_fd.
[[noreturn]] void exec_child(const LaunchPlan& plan, const ExecArrays& arrays, int err_fd, pid_t parent) {
    auto fail = [err_fd](int e) { report_and_exit(err_fd, e); };

    if (plan.die_with_app) {
        // A keeper must live to end its program's tree, so it is told with a
        // signal it handles (it also sees the app go through its control pipe).
        if (::prctl(PR_SET_PDEATHSIG, plan.under_keeper ? SIGTERM : SIGKILL) < 0) fail(errno);
        // The app may have died before the signal was armed.
        if (::getppid() != parent) ::_exit(127);
    }
    if (plan.controlling_tty >= 0) {
        if (::setsid() < 0) fail(errno);
        if (::ioctl(plan.controlling_tty, TIOCSCTTY, 0) < 0) fail(errno);
    } else if (::setpgid(0, 0) < 0) {
        fail(errno);
    }
    for (int i = 0; i < 3; ++i) {
        if (::dup2(plan.stdio[i], i) < 0) fail(errno);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);  // the app ignores it; programs expect the default
    if (plan.cwd && ::chdir(plan.cwd->c_str()) < 0) fail(errno);
    // Descriptors opened elsewhere without close-on-exec must not leak either.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    for (int fd : arrays.inherited) {
        if (fd >= 0 && ::fcntl(fd, F_SETFD, 0) < 0) fail(errno);
    }

    bool denied = false;
    int err = ENOENT;
    for (const char* path : arrays.paths) {
        ::execve(path, arrays.argv.data(), arrays.envp.data());
        err = errno;
        if (err == EACCES) {
            denied = true;
        } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
            break;  // a real failure of a found program, as execvp stops
        }
    }
    if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
    report_and_exit(err_fd, err);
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

    // Under a keeper, the keeper is what is exec'd; the program's paths and
    // arguments follow its own.
    std::vector<std::string> keeper_argv;
    if (plan.under_keeper) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) < 0) throw_os_error(errno);
        control_read = above_stdio(UniqueFd(fds[0]));
        control_write = above_stdio(UniqueFd(fds[1]));
        // kill() must never block on it.
        if (::fcntl(control_write.get(), F_SETFL, O_NONBLOCK) < 0) throw_os_error(errno);
        keeper_argv = {keeper_program(), std::to_string(err_write.get()), std::to_string(control_read.get()),
                       kept_program_record_folder(), std::to_string(plan.exec_paths.size())};
        keeper_argv.insert(keeper_argv.end(), plan.exec_paths.begin(), plan.exec_paths.end());
        keeper_argv.insert(keeper_argv.end(), plan.argv.begin(), plan.argv.end());
    }
    const std::vector<std::string>& argv = plan.under_keeper ? keeper_argv : plan.argv;

    // Everything the child needs is made before fork: it cannot allocate.
    ExecArrays arrays;
    for (const auto& a : argv) arrays.argv.push_back(const_cast<char*>(a.c_str()));
    arrays.argv.push_back(nullptr);
    for (const auto& e : plan.envp) arrays.envp.push_back(const_cast<char*>(e.c_str()));
    arrays.envp.push_back(nullptr);
    if (plan.under_keeper) {
        arrays.paths.push_back(keeper_argv[0].c_str());
        arrays.inherited[0] = err_write.get();
        arrays.inherited[1] = control_read.get();
    } else {
        for (const auto& p : plan.exec_paths) arrays.paths.push_back(p.c_str());
    }
    const pid_t parent = ::getpid();

    const int err_fd = err_write.get();
    pid_t pid = SpawnerThread::instance().run([&]() -> pid_t {
        pid_t p = ::fork();
        if (p == 0) exec_child(plan, arrays, err_fd, parent);
        return p < 0 ? -errno : p;
    });
    if (pid < 0) throw_os_error(-pid);
    err_write.reset();
    control_read.reset();

    // The pipe closes at exec (success) or carries the child's report; a
    // keeper reports once its program has been exec'd, then closes it.
    LaunchReport report{};
    std::size_t got = 0;
    while (got < sizeof report) {
        ssize_t n = ::read(err_read.get(), reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    const bool started = plan.under_keeper ? (got == sizeof report && report.kind == 0) : got == 0;
    if (!started) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw_os_error(got == sizeof report && report.kind == 1 ? report.value : EIO);
    }

    // Without pidfds (old kernels) the handle stays empty and waits poll.
    Launched launched{pid, UniqueFd(pidfd_open(pid))};
    if (plan.under_keeper) {
        launched.program_pid = static_cast<pid_t>(report.value);
        launched.keeper_control = std::move(control_write);
    }
    return launched;
}

}  // namespace velquor::platform::detail
