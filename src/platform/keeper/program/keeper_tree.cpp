#include "platform/keeper/program/keeper_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "platform/keeper/shared/proc_stat.hpp"

namespace velquor::keeper {
namespace {

std::string read_file(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Field 22 of /proc/<pid>/stat; 0 when it cannot be read.
unsigned long long start_ticks(pid_t pid) {
    return platform::proc_stat_start_ticks(read_file("/proc/" + std::to_string(pid) + "/stat")).value_or(0);
}

// An unreaped child keeps its id, and a group named after it can only be
// its own, so neither signal can reach a stranger.
void kill_child(pid_t child) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
}

// Kernels without the children file: every process whose parent we are.
void kill_children_by_scan(pid_t self) {
    DIR* dir = ::opendir("/proc");
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const auto parent = platform::proc_stat_number(read_file("/proc/" + std::string(e->d_name) + "/stat"), 4);
        if (parent && *parent == static_cast<std::uint64_t>(self)) kill_child(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
}

void kill_children(pid_t self) {
    const std::string list = "/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/children";
    if (::access(list.c_str(), R_OK) != 0) {
        kill_children_by_scan(self);
        return;
    }
    const std::string text = read_file(list);
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const long pid = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        if (pid > 0) kill_child(static_cast<pid_t>(pid));
        p = end;
    }
}

// Kills and reaps every descendant: killing a child hands its own children
// to us (we are their subreaper), so this goes on until none is left.
int end_all_descendants(pid_t self, pid_t main_pid, int main_status, bool& main_reaped) {
    for (;;) {
        // Any live descendant has an ancestor among our children (a zombie
        // one included), so with none left there is no list to read.
        siginfo_t any{};
        if (::waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT | __WALL) < 0 && errno == ECHILD) break;
        kill_children(self);
        int status = 0;
        const pid_t r = ::waitpid(-1, &status, __WALL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;  // ECHILD: nothing is left
        if (r == main_pid) {
            main_status = status;
            main_reaped = true;
        }
    }
    return main_status;
}

// Ends with the program's status, without a core file of the keeper.
[[noreturn]] void end_like(int status) {
    if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    ::prctl(PR_SET_DUMPABLE, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    std::_Exit(128 + sig);
}

// The program's side of the fork: it dies with its keeper, has a group of
// its own, owns the terminal's foreground when there is one, and reports
// its own failure to exec (its copy of the report pipe closes at the exec).
[[noreturn]] void become_program(const Start& start, pid_t keeper) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0 || ::getppid() != keeper) std::_Exit(127);
    ::setpgid(0, 0);
    if (start.tty) {
        // A shell with job control waits (stopped) until its group owns the
        // terminal. Taking it from the keeper's group while SIGTTOU is
        // blocked raises no stop.
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        if (::tcsetpgrp(0, ::getpid()) < 0) {
            report_failure(errno);
            std::_Exit(127);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    report_failure(exec_program(start));
    std::_Exit(127);
}

void write_all(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// The record of a started program; the folder's descriptor (kept for its
// removal), or -1 when there is none.
int write_record(const std::string& folder, pid_t keeper, pid_t program, const std::string& name) {
    char image[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(program) + "/exe").c_str(), image, sizeof image);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof image) return -1;  // already gone
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) return -1;
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::close(dir);
        return -1;
    }
    write_all(fd, std::to_string(start_ticks(keeper)) + " " + std::to_string(program) + " " +
                      std::to_string(start_ticks(program)) + " " + std::string(image, static_cast<std::size_t>(n)) +
                      "\n");
    ::close(fd);
    return dir;
}

}  // namespace

void run_tree(const Start& start) {
    ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);
    if (start.watch_app) ::fcntl(kAppFd, F_SETFD, FD_CLOEXEC);
    if (start.tty && ::ioctl(0, TIOCSCTTY, 0) < 0) {
        report_failure(errno);
        std::_Exit(127);
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) < 0) {
        report_failure(errno);
        std::_Exit(127);
    }
    // Only what the keeper waits for is blocked, and read as it comes.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGHUP);
    ::sigprocmask(SIG_SETMASK, &handled, nullptr);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    int exec_seen[2];
    if (signals < 0 || ::pipe2(exec_seen, O_CLOEXEC) < 0) {
        report_failure(errno);
        std::_Exit(127);
    }

    const pid_t keeper = ::getpid();
    const pid_t main_pid = ::fork();
    if (main_pid < 0) {
        report_failure(errno);
        std::_Exit(127);
    }
    if (main_pid == 0) become_program(start, keeper);
    ::close(exec_seen[1]);
    const Report started{Report::kStarted, static_cast<std::int32_t>(main_pid)};
    write_all(kReportFd, std::string(reinterpret_cast<const char*>(&started), sizeof started));
    ::close(kReportFd);
    // Until the program has exec'd (or given up: its copy of the pipe
    // closes then) the keeper waits, so that the program's start has this
    // processor; the record names the image it runs then.
    char byte;
    while (::read(exec_seen[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(exec_seen[0]);

    // The program's streams end when the program's tree does, not with us.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
        ::close(null_fd);
    }
    const std::string record_name = std::to_string(keeper);
    const int record_dir =
        start.record_folder.empty() ? -1 : write_record(start.record_folder, keeper, main_pid, record_name);

    int main_status = 0;
    bool main_reaped = false;
    bool ended_by_request = false;
    while (!main_reaped && !ended_by_request) {
        // A negative descriptor (no pidfd of the app) is skipped by poll.
        pollfd fds[3] = {{signals, POLLIN, 0}, {kControlFd, POLLIN, 0}, {start.watch_app ? kAppFd : -1, POLLIN, 0}};
        const int r = ::poll(fds, 3, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (fds[2].revents) ended_by_request = true;  // the app's process has ended
        if (fds[1].revents) {
            // A signal for the program's group (its id is still the
            // program's: it has not been reaped), or the end: kEndTree, an
            // end of the pipe (the app is gone) or a failed read.
            unsigned char request = kEndTree;
            const ssize_t n = ::read(kControlFd, &request, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n == 1 && request >= 1 && request <= 64) {
                ::kill(-main_pid, request);
            } else {
                ended_by_request = true;
            }
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGHUP) ended_by_request = true;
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
    if (!main_reaped) kill_child(main_pid);
    main_status = end_all_descendants(keeper, main_pid, main_status, main_reaped);
    if (!main_reaped) main_status = SIGKILL;  // cannot happen: it was our child
    if (record_dir >= 0) ::unlinkat(record_dir, record_name.c_str(), 0);
    end_like(main_status);
}

}  // namespace velquor::keeper
