// velquor-keeper: the parent that a learner's program runs under.
//
// It is a child subreaper, so whatever the program starts stays among its
// descendants even after a setsid() or a double fork, and when the run ends
// (the program exits, the app asks through the control pipe or SIGTERM, or
// the app goes away and the control pipe reads end-of-file) it kills every
// descendant, reaps them, and then ends the way the program ended, so that
// the app sees the program's own exit status.
//
//   velquor-keeper REPORT_FD CONTROL_FD RECORD_DIR N PATH... ARGV0 ARGS...
//
// Descriptors 0-2 are the program's. The report descriptor receives one
// 8-byte message {kind, value}: {0, pid} once the program has been exec'd,
// {1, errno} when it could not be. A byte on (or the end of) the control
// descriptor ends the run. RECORD_DIR (may be "") gets a file named after the
// keeper's pid while the program runs, "<keeper start> <pid> <pid start>",
// so that a later start of the app can end a program whose keeper was
// itself killed. Start times are clock ticks since boot (/proc/<pid>/stat).
//
// Built static and without the app's libraries: it starts for every run.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Report {
    std::int32_t kind;
    std::int32_t value;
};

bool parse_int(const char* text, long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Field 22 of /proc/<pid>/stat; 0 when it cannot be read.
unsigned long long start_ticks(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    ++p;
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

// Calls f(pid) for each child of this (single-threaded) process.
template <typename F>
void for_each_child(F f) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(::getpid()));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[8192];
        long pid = 0;
        bool in_number = false;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] >= '0' && buf[i] <= '9') {
                    pid = pid * 10 + (buf[i] - '0');
                    in_number = true;
                } else if (in_number) {
                    f(static_cast<pid_t>(pid));
                    pid = 0;
                    in_number = false;
                }
            }
        }
        if (in_number) f(static_cast<pid_t>(pid));
        ::close(fd);
        return;
    }
    // Kernels without the children file: every process whose parent we are.
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(proc)) {
        long pid = 0;
        if (!parse_int(e->d_name, pid)) continue;
        char stat_path[64];
        std::snprintf(stat_path, sizeof stat_path, "/proc/%ld/stat", pid);
        int sfd = ::open(stat_path, O_RDONLY | O_CLOEXEC);
        if (sfd < 0) continue;
        char buf[1024];
        ssize_t n = ::read(sfd, buf, sizeof buf - 1);
        ::close(sfd);
        if (n <= 0) continue;
        buf[n] = '\0';
        char* p = std::strrchr(buf, ')');
        if (!p) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(p + 1, " %c %d", &state, &parent) == 2 && parent == self) f(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
}

// Kills and reaps every descendant: killing a child hands its own children
// to us (we are their subreaper), so this goes on until none is left.
// Returns the wait status of `main_pid` when it was reaped here.
int end_all_descendants(pid_t main_pid, int main_status, bool& main_reaped) {
    for (;;) {
        for_each_child([](pid_t child) {
            // An unreaped child keeps its id, and a group named after it can
            // only be its own, so neither signal can reach a stranger.
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
        });
        int status = 0;
        pid_t r = ::waitpid(-1, &status, __WALL);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: nothing is left
        }
        if (r == main_pid) {
            main_status = status;
            main_reaped = true;
        }
    }
    return main_status;
}

[[noreturn]] void end_like(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    // Ending by the same signal must not leave a core file of the keeper.
    ::prctl(PR_SET_DUMPABLE, 0);
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
}

// What the program's child reads, and the one thing it writes back: it
// shares the keeper's memory until it has exec'd (CLONE_VM | CLONE_VFORK),
// so starting it copies no page tables and needs no pipe to report. The
// keeper is single-threaded and handles no signal, so nothing else can run
// on this memory meanwhile.
struct ProgramStart {
    char** paths;
    int path_count;
    char** argv;
    pid_t keeper;
    int exec_error;  // set by a child that could not exec
};

int program_child(void* arg) {
    auto* start = static_cast<ProgramStart*>(arg);
    // The program dies with its keeper; its group is its own.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0 || ::getppid() != start->keeper) ::_exit(127);
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    bool denied = false;
    int err = ENOENT;
    for (int i = 0; i < start->path_count; ++i) {
        ::execv(start->paths[i], start->argv);
        err = errno;
        if (err == EACCES) {
            denied = true;
        } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
            break;  // a real failure of a found program, as execvp stops
        }
    }
    if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
    start->exec_error = err;
    ::_exit(127);
}

// Starts the program and returns once it has exec'd: its pid, or -errno.
pid_t start_program(ProgramStart& start) {
    alignas(16) static char stack[64 * 1024];
    start.exec_error = 0;
    const pid_t pid = ::clone(program_child, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    if (pid < 0) return -errno;
    if (start.exec_error != 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -start.exec_error;
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    long report_fd = -1, control_fd = -1, path_count = 0;
    if (argc < 6 || !parse_int(argv[1], report_fd) || !parse_int(argv[2], control_fd) ||
        !parse_int(argv[4], path_count) || path_count < 1 || 5 + path_count >= argc) {
        static const char usage[] = "velquor-keeper: started by the app only\n";
        write_all(2, usage, sizeof usage - 1);
        return 125;
    }
    const char* record_dir = argv[3];
    char** paths = argv + 5;
    char** program_argv = argv + 5 + path_count;
    const int report = static_cast<int>(report_fd);
    const int control = static_cast<int>(control_fd);

    auto fail = [report](int err) {
        Report r{1, err};
        write_all(report, &r, sizeof r);
        ::_exit(127);
    };

    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) < 0) fail(errno);
    // The app execs us with every signal blocked and SIGPIPE ignored (as it
    // keeps it): only what the keeper waits for stays blocked here, and the
    // program gets an empty mask and the default SIGPIPE.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGHUP);
    ::sigprocmask(SIG_SETMASK, &handled, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) fail(errno);
    // The program must not inherit the app's pipes.
    ::fcntl(report, F_SETFD, FD_CLOEXEC);
    ::fcntl(control, F_SETFD, FD_CLOEXEC);

    const pid_t keeper = ::getpid();
    ProgramStart start{paths, static_cast<int>(path_count), program_argv, keeper, 0};
    const pid_t main_pid = start_program(start);
    if (main_pid < 0) fail(-main_pid);
    Report started{0, static_cast<std::int32_t>(main_pid)};
    write_all(report, &started, sizeof started);
    ::close(report);

    // The program's streams end when the program's tree does, not with us.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
        ::close(null_fd);
    }

    char record_name[32] = "";
    int record_dir_fd = -1;
    if (*record_dir) {
        record_dir_fd = ::open(record_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (record_dir_fd >= 0) {
            std::snprintf(record_name, sizeof record_name, "%d", static_cast<int>(keeper));
            int fd = ::openat(record_dir_fd, record_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                char line[96];
                int n = std::snprintf(line, sizeof line, "%llu %d %llu\n", start_ticks(keeper),
                                      static_cast<int>(main_pid), start_ticks(main_pid));
                write_all(fd, line, static_cast<std::size_t>(n));
                ::close(fd);
            } else {
                record_name[0] = '\0';
            }
        }
    }

    int main_status = 0;
    bool main_reaped = false;
    bool ended_by_request = false;
    while (!main_reaped && !ended_by_request) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {control, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ended_by_request = true;
            break;
        }
        if (fds[1].revents) ended_by_request = true;  // a byte, or the app is gone
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signals, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGHUP) ended_by_request = true;
                if (info.ssi_signo == SIGCHLD) break;
            }
            // Reap what has ended; the program itself only after its group
            // is killed, while its id still names it.
            for (;;) {
                siginfo_t ended{};
                if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT | __WALL) < 0 || ended.si_pid == 0) break;
                if (ended.si_pid == main_pid) {
                    ::kill(-main_pid, SIGKILL);
                    int status = 0;
                    if (::waitpid(main_pid, &status, __WALL) == main_pid) {
                        main_status = status;
                        main_reaped = true;
                    }
                    break;
                }
                ::waitpid(ended.si_pid, nullptr, __WALL);
            }
        }
    }
    if (!main_reaped) {
        ::kill(-main_pid, SIGKILL);
        ::kill(main_pid, SIGKILL);
    }
    main_status = end_all_descendants(main_pid, main_status, main_reaped);
    if (!main_reaped) main_status = SIGKILL;  // cannot happen: it was our child
    if (record_dir_fd >= 0 && record_name[0]) ::unlinkat(record_dir_fd, record_name, 0);
    end_like(main_status);
}
