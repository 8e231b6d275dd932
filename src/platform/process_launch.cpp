#include "platform/process_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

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
};

[[noreturn]] void report_and_exit(int err_fd, int err) {
    ssize_t ignored = ::write(err_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// In the child between fork and exec: async-signal-safe calls only, no
// allocation. Reports the errno of the first failure through err_fd.
[[noreturn]] void exec_child(const LaunchPlan& plan, const ExecArrays& arrays, int err_fd, pid_t parent) {
    auto fail = [err_fd](int e) { report_and_exit(err_fd, e); };

    if (plan.die_with_app) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) fail(errno);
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
    return plan;
}

Launched launch(const LaunchPlan& plan) {
    // Everything the child needs is made before fork: it cannot allocate.
    ExecArrays arrays;
    for (const auto& a : plan.argv) arrays.argv.push_back(const_cast<char*>(a.c_str()));
    arrays.argv.push_back(nullptr);
    for (const auto& e : plan.envp) arrays.envp.push_back(const_cast<char*>(e.c_str()));
    arrays.envp.push_back(nullptr);
    for (const auto& p : plan.exec_paths) arrays.paths.push_back(p.c_str());

    UniqueFd err_write;
    UniqueFd err_read = make_error_pipe(err_write);
    const pid_t parent = ::getpid();

    const int err_fd = err_write.get();
    pid_t pid = SpawnerThread::instance().run([&]() -> pid_t {
        pid_t p = ::fork();
        if (p == 0) exec_child(plan, arrays, err_fd, parent);
        return p < 0 ? -errno : p;
    });
    if (pid < 0) throw_os_error(-pid);
    err_write.reset();

    // The pipe closes at exec (success) or carries the child's errno.
    int child_err = 0;
    std::size_t got = 0;
    while (got < sizeof child_err) {
        ssize_t n = ::read(err_read.get(), reinterpret_cast<char*>(&child_err) + got, sizeof child_err - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    if (got > 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw_os_error(got == sizeof child_err ? child_err : EIO);
    }

    // Without pidfds (old kernels) the handle stays empty and waits poll.
    return Launched{pid, UniqueFd(pidfd_open(pid))};
}

}  // namespace velquor::platform::detail
