#include "platform/keeper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/raw_syscall.hpp"
#include "util/os_error.hpp"

// Everything from here to start_keeper() runs in the keeper or in its
// program's child, on the app's memory: raw system calls on the block only,
// no libc, no sanitizer runtime, no lambdas (they would be instrumented).
#define VELQUOR_KEEPER_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

namespace velquor::platform::detail {

struct KeeperBlock {
    KeeperStart start;
    const char* record_folder;   // in this mapping
    const char* keeper_program;  // in this mapping
    void* program_stack_top;
    pid_t keeper;
    // The clone left every handler at its default already.
    bool handlers_cleared;
};

namespace {

constexpr std::size_t kKeeperStack = 64 * 1024;
constexpr std::size_t kProgramStack = 32 * 1024;

struct Report {
    std::int32_t kind;
    std::int32_t value;
};

// The kernel's struct for rt_sigaction (not libc's).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

__attribute__((no_sanitize("address", "undefined"), always_inline)) inline constexpr std::uint64_t bit(int sig) {
    return 1ULL << (sig - 1);
}

// Signals whose default action writes a core file.
constexpr std::uint64_t kCoreSignals = bit(SIGQUIT) | bit(SIGILL) | bit(SIGTRAP) | bit(SIGABRT) | bit(SIGBUS) |
                                       bit(SIGFPE) | bit(SIGSEGV) | bit(SIGXCPU) | bit(SIGXFSZ) | bit(SIGSYS);

template <typename T>
__attribute__((no_sanitize("address", "undefined"), always_inline)) inline long arg(T* p) {
    return reinterpret_cast<long>(p);
}

[[noreturn]] VELQUOR_KEEPER_CODE void exit_now(int code) {
    for (;;) raw_syscall(SYS_exit_group, code);
}

VELQUOR_KEEPER_CODE void write_all(int fd, const char* p, std::size_t size) {
    while (size > 0) {
        const long n = raw_syscall(SYS_write, fd, arg(p), static_cast<long>(size));
        if (n == -EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] VELQUOR_KEEPER_CODE void fail(const KeeperBlock& b, long negative_errno) {
    Report r{1, static_cast<std::int32_t>(-negative_errno)};
    write_all(b.start.report_fd, reinterpret_cast<const char*>(&r), sizeof r);
    exit_now(127);
}

// Decimal digits of v at out; returns how many.
VELQUOR_KEEPER_CODE std::size_t put_number(char* out, std::uint64_t v) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

VELQUOR_KEEPER_CODE std::size_t put_text(char* out, const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') {
        out[n] = text[n];
        ++n;
    }
    return n;
}

// "/proc/<pid><tail>" into path (64 bytes are enough).
VELQUOR_KEEPER_CODE void proc_path(char* path, pid_t pid, const char* tail) {
    std::size_t n = put_text(path, "/proc/");
    n += put_number(path + n, static_cast<std::uint64_t>(pid));
    n += put_text(path + n, tail);
    path[n] = '\0';
}

// Up to size - 1 bytes of a /proc file, NUL-terminated; the length or -1.
VELQUOR_KEEPER_CODE long read_small_file(const char* path, char* buf, std::size_t size) {
    const long fd = raw_syscall(SYS_openat, AT_FDCWD, arg(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const long n = raw_syscall(SYS_read, fd, arg(buf), static_cast<long>(size - 1));
    raw_syscall(SYS_close, fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    return n;
}

VELQUOR_KEEPER_CODE std::uint64_t parse_number(const char*& p) {
    std::uint64_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
    return v;
}

// Fields of /proc/<pid>/stat after the command name (field 3 on), which
// may itself hold spaces and parentheses: the last ')' ends it.
VELQUOR_KEEPER_CODE const char* stat_field(const char* buf, int field) {
    const char* p = nullptr;
    for (const char* q = buf; *q; ++q) {
        if (*q == ')') p = q;
    }
    if (!p) return nullptr;
    ++p;
    for (int f = 3; f < field; ++f) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    return p;
}

// Field 22 of /proc/<pid>/stat; 0 when it cannot be read.
VELQUOR_KEEPER_CODE std::uint64_t start_ticks(pid_t pid) {
    char path[64];
    proc_path(path, pid, "/stat");
    char buf[1024];
    if (read_small_file(path, buf, sizeof buf) < 0) return 0;
    const char* p = stat_field(buf, 22);
    return p ? parse_number(p) : 0;
}

// An unreaped child keeps its id, and a group named after it can only be
// its own, so neither signal can reach a stranger.
VELQUOR_KEEPER_CODE void kill_child(pid_t child) {
    raw_syscall(SYS_kill, -child, SIGKILL);
    raw_syscall(SYS_kill, child, SIGKILL);
}

VELQUOR_KEEPER_CODE void kill_listed(const char* p) {
    while (*p) {
        if (*p >= '0' && *p <= '9') {
            kill_child(static_cast<pid_t>(parse_number(p)));
        } else {
            ++p;
        }
    }
}

// Kernels without the children file: every process whose parent we are.
VELQUOR_KEEPER_CODE void kill_children_by_scan(pid_t self) {
    const long dir = raw_syscall(SYS_openat, AT_FDCWD, arg("/proc"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char entries[4096];
    for (;;) {
        const long n = raw_syscall(SYS_getdents64, dir, arg(entries), sizeof entries);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const char* entry = entries + at;
            const auto reclen = *reinterpret_cast<const unsigned short*>(entry + 16);
            const char* name = entry + 19;
            at += reclen;
            const char* p = name;
            const std::uint64_t pid = parse_number(p);
            if (p == name || *p != '\0') continue;
            char path[64];
            proc_path(path, static_cast<pid_t>(pid), "/stat");
            char buf[1024];
            if (read_small_file(path, buf, sizeof buf) < 0) continue;
            const char* parent = stat_field(buf, 4);
            if (parent && static_cast<pid_t>(parse_number(parent)) == self) kill_child(static_cast<pid_t>(pid));
        }
    }
    raw_syscall(SYS_close, dir);
}

VELQUOR_KEEPER_CODE void kill_children(pid_t self) {
    char path[64];
    std::size_t n = put_text(path, "/proc/");
    n += put_number(path + n, static_cast<std::uint64_t>(self));
    n += put_text(path + n, "/task/");
    n += put_number(path + n, static_cast<std::uint64_t>(self));
    n += put_text(path + n, "/children");
    path[n] = '\0';
    const long fd = raw_syscall(SYS_openat, AT_FDCWD, arg(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        kill_children_by_scan(self);
        return;
    }
    // One read holds the whole list for any likely tree; what a short read
    // leaves is killed on the next round.
    char buf[8192];
    const long got = raw_syscall(SYS_read, fd, arg(buf), sizeof buf - 1);
    raw_syscall(SYS_close, fd);
    if (got <= 0) return;
    // A number cut at the end of the buffer is not killed (it may be a prefix).
    long end = got;
    if (got == static_cast<long>(sizeof buf - 1)) {
        while (end > 0 && buf[end - 1] != ' ') --end;
    }
    buf[end] = '\0';
    kill_listed(buf);
}

// Kills and reaps every descendant: killing a child hands its own children
// to us (we are their subreaper), so this goes on until none is left.
VELQUOR_KEEPER_CODE int end_all_descendants(pid_t self, pid_t main_pid, int main_status, bool& main_reaped) {
    for (;;) {
        // Any live descendant has an ancestor among our children (a zombie
        // one included), so with none left there is no list to read.
        siginfo_t any;
        any.si_pid = 0;
        if (raw_syscall(SYS_waitid, P_ALL, 0, arg(&any), WEXITED | WNOHANG | WNOWAIT | __WALL, 0) == -ECHILD) break;
        kill_children(self);
        int status = 0;
        const long r = raw_syscall(SYS_wait4, -1, arg(&status), __WALL, 0);
        if (r == -EINTR) continue;
        if (r < 0) break;  // ECHILD: nothing is left
        if (r == main_pid) {
            main_status = status;
            main_reaped = true;
        }
    }
    return main_status;
}

VELQUOR_KEEPER_CODE void set_default(int sig) {
    KernelSigaction dfl{};
    dfl.handler = SIG_DFL;
    raw_syscall(SYS_rt_sigaction, sig, arg(&dfl), 0, 8);
}

// Ends with the program's status. A signal that would write a core file is
// raised only after exec'ing velquor-keeper (see keeper_main.cpp): a core
// of this process would hold the app's memory.
[[noreturn]] VELQUOR_KEEPER_CODE void end_like(const KeeperBlock& b, int status) {
    if (WIFEXITED(status)) exit_now(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    if (kCoreSignals & bit(sig)) {
        char number[8];
        number[put_number(number, static_cast<std::uint64_t>(sig))] = '\0';
        const char* argv[] = {b.keeper_program, number, nullptr};
        const char* envp[] = {nullptr};
        raw_syscall(SYS_execve, arg(b.keeper_program), arg(argv), arg(envp));
        exit_now(128 + sig);
    }
    set_default(sig);
    const std::uint64_t only = bit(sig);
    raw_syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, arg(&only), 0, 8);
    raw_syscall(SYS_kill, raw_syscall(SYS_getpid), sig);
    exit_now(128 + sig);
}

// The program's child: it shares the keeper's memory until it has exec'd,
// and reports its own failure to exec (its copy of the report descriptor
// closes when the exec succeeds).
VELQUOR_KEEPER_CODE int program_main(void* block) {
    KeeperBlock& b = *static_cast<KeeperBlock*>(block);
    const KeeperStart& s = b.start;
    // The program dies with its keeper; its group is its own.
    if (raw_syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) < 0 || raw_syscall(SYS_getppid) != b.keeper) return 127;
    raw_syscall(SYS_setpgid, 0, 0);
    if (s.controlling_tty >= 0) {
        // A shell with job control waits (stopped) until its group owns the
        // terminal. Taking it from the keeper's group while SIGTTOU is
        // blocked raises no stop.
        const std::uint64_t all = ~0ULL;
        raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, arg(&all), 0, 8);
        const auto self = static_cast<pid_t>(raw_syscall(SYS_getpid));
        const long r = raw_syscall(SYS_ioctl, 0, TIOCSPGRP, arg(&self));
        if (r < 0) {
            const Report failed{1, static_cast<std::int32_t>(-r)};
            write_all(s.report_fd, reinterpret_cast<const char*>(&failed), sizeof failed);
            return 127;
        }
    }
    const std::uint64_t none = 0;
    raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, arg(&none), 0, 8);
    bool denied = false;
    long err = -ENOENT;
    for (std::size_t i = 0; i < s.path_count; ++i) {
        err = raw_syscall(SYS_execve, arg(s.paths[i]), arg(s.argv), arg(s.envp));
        if (err == -EACCES) {
            denied = true;
        } else if (err != -ENOENT && err != -ENOTDIR && err != -ESTALE && err != -ENODEV && err != -ETIMEDOUT) {
            break;  // a real failure of a found program, as execvp stops
        }
    }
    if (denied && (err == -ENOENT || err == -ENOTDIR)) err = -EACCES;
    const Report failed{1, static_cast<std::int32_t>(-err)};
    write_all(s.report_fd, reinterpret_cast<const char*>(&failed), sizeof failed);
    return 127;
}

// Closes every descriptor above 2 but the ones given (-1: none): the keeper
// got a copy of the app's whole table.
VELQUOR_KEEPER_CODE long close_all_but(int a, int b, int c) {
    int keep[3] = {a, b, c};
    // Ascending; the unused ones (-1) first.
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (keep[j] < keep[i]) {
                const int t = keep[i];
                keep[i] = keep[j];
                keep[j] = t;
            }
        }
    }
    long next = 3;  // the lowest descriptor not yet closed or kept
    for (int fd : keep) {
        if (fd < 3) continue;
        long r;
        if (fd > next && (r = raw_syscall(SYS_close_range, next, fd - 1, 0)) < 0) return r;
        next = fd + 1;
    }
    return raw_syscall(SYS_close_range, next, ~0U, 0);
}

// Writes the record into the folder (kept open for its removal); the
// folder's descriptor, or -1 when there is no record.
VELQUOR_KEEPER_CODE long write_record(const KeeperBlock& b, pid_t main_pid, char* name) {
    const long dir = raw_syscall(SYS_openat, AT_FDCWD, arg(b.record_folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) return -1;
    name[put_number(name, static_cast<std::uint64_t>(b.keeper))] = '\0';
    const long fd =
        raw_syscall(SYS_openat, dir, arg(name), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        raw_syscall(SYS_close, dir);
        return -1;
    }
    char line[96];
    std::size_t n = put_number(line, start_ticks(b.keeper));
    line[n++] = ' ';
    n += put_number(line + n, static_cast<std::uint64_t>(main_pid));
    line[n++] = ' ';
    n += put_number(line + n, start_ticks(main_pid));
    line[n++] = '\n';
    write_all(static_cast<int>(fd), line, n);
    raw_syscall(SYS_close, fd);
    return dir;
}

// The signals this process has handlers for, from the "SigCgt:" line of
// its status (one read instead of a query per signal); false when unread.
VELQUOR_KEEPER_CODE bool caught_signals(std::uint64_t& mask) {
    char buf[4096];
    if (read_small_file("/proc/self/status", buf, sizeof buf) < 0) return false;
    const char* p = buf;
    const char* key = "\nSigCgt:";
    for (; *p; ++p) {
        std::size_t i = 0;
        while (key[i] && p[i] == key[i]) ++i;
        if (!key[i]) break;
    }
    if (!*p) return false;
    p += 8;
    while (*p == '\t' || *p == ' ') ++p;
    mask = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        int v;
        if (*p >= '0' && *p <= '9') {
            v = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            v = *p - 'a' + 10;
        } else {
            break;
        }
        mask = mask << 4 | static_cast<std::uint64_t>(v);
    }
    return digits == 16;
}

// Handlers are the app's code on the app's memory: back to the default
// before any signal is let in. SIGPIPE too (the app ignores it; programs
// expect the default); other ignored signals stay ignored, as across fork
// and exec.
VELQUOR_KEEPER_CODE void drop_app_handlers() {
    std::uint64_t caught = 0;
    if (caught_signals(caught)) {
        for (int sig = 1; sig < 65; ++sig) {
            if ((caught & bit(sig)) || sig == SIGPIPE) set_default(sig);
        }
        return;
    }
    for (int sig = 1; sig < 65; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        KernelSigaction old{};
        if (raw_syscall(SYS_rt_sigaction, sig, 0, arg(&old), 8) != 0) continue;
        if ((old.handler != SIG_DFL && old.handler != SIG_IGN) || sig == SIGPIPE) set_default(sig);
    }
}

VELQUOR_KEEPER_CODE int keeper_main(void* block) {
    KeeperBlock& b = *static_cast<KeeperBlock*>(block);
    const KeeperStart& s = b.start;
    long r;
    // Every signal is blocked here until the handlers are dropped.
    if (b.handlers_cleared) {
        set_default(SIGPIPE);
    } else {
        drop_app_handlers();
    }
    if (s.death_signal) {
        if ((r = raw_syscall(SYS_prctl, PR_SET_PDEATHSIG, s.death_signal)) < 0) fail(b, r);
        // The app may have died before the signal was armed.
        if (raw_syscall(SYS_getppid) != s.parent) exit_now(127);
    }
    if (s.controlling_tty >= 0) {
        if ((r = raw_syscall(SYS_setsid)) < 0) fail(b, r);
        if ((r = raw_syscall(SYS_ioctl, s.controlling_tty, TIOCSCTTY, 0)) < 0) fail(b, r);
    } else if ((r = raw_syscall(SYS_setpgid, 0, 0)) < 0) {
        fail(b, r);
    }
    for (int i = 0; i < 3; ++i) {
        // Each source is above 2, so never its own target.
        if ((r = raw_syscall(SYS_dup3, s.stdio[i], i, 0)) < 0) fail(b, r);
    }
    if (s.cwd && (r = raw_syscall(SYS_chdir, arg(s.cwd))) < 0) fail(b, r);
    if ((r = close_all_but(s.report_fd, s.control_fd, s.app_fd)) < 0) fail(b, r);
    // The program must not inherit the app's pipes.
    raw_syscall(SYS_fcntl, s.report_fd, F_SETFD, FD_CLOEXEC);
    raw_syscall(SYS_fcntl, s.control_fd, F_SETFD, FD_CLOEXEC);
    if (s.app_fd >= 0) raw_syscall(SYS_fcntl, s.app_fd, F_SETFD, FD_CLOEXEC);
    if ((r = raw_syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1)) < 0) fail(b, r);
    // Only what the keeper waits for stays blocked.
    const std::uint64_t handled = bit(SIGCHLD) | bit(SIGTERM) | bit(SIGHUP);
    raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, arg(&handled), 0, 8);
    const long signals = raw_syscall(SYS_signalfd4, -1, arg(&handled), 8, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) fail(b, signals);

    b.keeper = static_cast<pid_t>(raw_syscall(SYS_getpid));
    // Not a vfork: the keeper reports the program's pid at once and the app
    // waits for the end of the report pipe, which comes with the program's
    // exec (or its own failure report), with no turn of the keeper between.
    const long started = velquor_raw_clone(CLONE_VM | SIGCHLD, b.program_stack_top, program_main, &b);
    if (started < 0) fail(b, started);
    const auto main_pid = static_cast<pid_t>(started);
    const Report report{0, static_cast<std::int32_t>(main_pid)};
    write_all(s.report_fd, reinterpret_cast<const char*>(&report), sizeof report);
    raw_syscall(SYS_close, s.report_fd);
    // From here on nothing of `s` but these descriptors is read: the app
    // frees the rest once the report pipe has ended.
    const int control = s.control_fd;
    const int app = s.app_fd;

    // The program's streams end when the program's tree does, not with us.
    const long null_fd = raw_syscall(SYS_openat, AT_FDCWD, arg("/dev/null"), O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        for (int fd = 0; fd < 3; ++fd) raw_syscall(SYS_dup3, null_fd, fd, 0);
        raw_syscall(SYS_close, null_fd);
    }
    char record_name[24];
    const long record_dir = b.record_folder[0] ? write_record(b, main_pid, record_name) : -1;

    int main_status = 0;
    bool main_reaped = false;
    bool ended_by_request = false;
    while (!main_reaped && !ended_by_request) {
        // A negative descriptor (no pidfd of the app) is skipped by ppoll.
        pollfd fds[3] = {{static_cast<int>(signals), POLLIN, 0}, {control, POLLIN, 0}, {app, POLLIN, 0}};
        r = raw_syscall(SYS_ppoll, arg(fds), 3, 0, 0, 8);
        if (r == -EINTR) continue;
        if (r < 0) {
            ended_by_request = true;
            break;
        }
        if (fds[2].revents) ended_by_request = true;  // the app's process has ended
        if (fds[1].revents) {
            // A signal for the program's group (its id is still the
            // program's: it has not been reaped), or the end: kKeeperEndTree,
            // an end of the pipe (the app is gone) or a failed read.
            unsigned char request = kKeeperEndTree;
            const long n = raw_syscall(SYS_read, control, arg(&request), 1);
            if (n == -EINTR || n == -EAGAIN) continue;
            if (n == 1 && request >= 1 && request <= 64) {
                raw_syscall(SYS_kill, -main_pid, request);
            } else {
                ended_by_request = true;
            }
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (raw_syscall(SYS_read, signals, arg(&info), sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGHUP) ended_by_request = true;
                if (info.ssi_signo == SIGCHLD) break;
            }
            // Reap what has ended; the program itself only after its group
            // is killed, while its id still names it.
            for (;;) {
                siginfo_t ended;
                ended.si_pid = 0;
                if (raw_syscall(SYS_waitid, P_ALL, 0, arg(&ended), WEXITED | WNOHANG | WNOWAIT | __WALL, 0) < 0 ||
                    ended.si_pid == 0)
                    break;
                if (ended.si_pid == main_pid) {
                    raw_syscall(SYS_kill, -main_pid, SIGKILL);
                    int status = 0;
                    if (raw_syscall(SYS_wait4, main_pid, arg(&status), __WALL, 0) == main_pid) {
                        main_status = status;
                        main_reaped = true;
                    }
                    break;
                }
                raw_syscall(SYS_wait4, ended.si_pid, 0, __WALL, 0);
            }
        }
    }
    if (!main_reaped) {
        raw_syscall(SYS_kill, -main_pid, SIGKILL);
        raw_syscall(SYS_kill, main_pid, SIGKILL);
    }
    main_status = end_all_descendants(b.keeper, main_pid, main_status, main_reaped);
    if (!main_reaped) main_status = SIGKILL;  // cannot happen: it was our child
    if (record_dir >= 0) raw_syscall(SYS_unlinkat, record_dir, arg(record_name), 0);
    end_like(b, main_status);
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Mappings of reaped keepers, kept for the next ones: a new mapping costs
// system calls at the start and the end of a run and a page fault for each
// stack page the keeper and its program's child touch.
class SpareMappings {
public:
    static SpareMappings& instance() {
        // Never destroyed: a Child may be reaped during the exit.
        static SpareMappings* self = new SpareMappings;
        return *self;
    }

    // A spare mapping of exactly `size` bytes, or null.
    void* take(std::size_t size) {
        std::lock_guard lock(mu_);
        for (std::size_t i = 0; i < count_; ++i) {
            if (spares_[i].size == size) {
                void* base = spares_[i].base;
                spares_[i] = spares_[--count_];
                return base;
            }
        }
        return nullptr;
    }

    // False when there is no room; the caller unmaps it then.
    bool give(void* base, std::size_t size) noexcept {
        std::lock_guard lock(mu_);
        if (count_ == kMax) return false;
        spares_[count_++] = {base, size};
        return true;
    }

private:
    // Enough for the runs and helpers that overlap in practice.
    static constexpr std::size_t kMax = 4;
    struct Spare {
        void* base;
        std::size_t size;
    };
    std::mutex mu_;
    Spare spares_[kMax]{};
    std::size_t count_ = 0;
};

}  // namespace

KeeperMemory::KeeperMemory(const std::string& record_folder, const std::string& keeper_program) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t keeper_stack = round_up(kKeeperStack, page);
    const std::size_t program_stack = round_up(kProgramStack, page);
    const std::size_t tail = round_up(sizeof(KeeperBlock) + record_folder.size() + keeper_program.size() + 2, page);
    // [guard][keeper's stack][guard][program child's stack][block, strings]
    const std::size_t size = page + keeper_stack + page + program_stack + tail;
    void* base = SpareMappings::instance().take(size);
    char* p = static_cast<char*>(base);
    if (!base) {
        base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) throw_os_error(errno);
        p = static_cast<char*>(base);
        if (::mprotect(p, page, PROT_NONE) != 0 || ::mprotect(p + page + keeper_stack, page, PROT_NONE) != 0) {
            const int err = errno;
            ::munmap(base, size);
            throw_os_error(err);
        }
    }
    base_ = base;
    size_ = size;
    stack_base_ = p + page;
    stack_size_ = keeper_stack;
    char* tail_at = p + size - tail;
    auto* b = new (tail_at) KeeperBlock{};
    char* strings = tail_at + sizeof(KeeperBlock);
    std::memcpy(strings, record_folder.c_str(), record_folder.size() + 1);
    b->record_folder = strings;
    strings += record_folder.size() + 1;
    std::memcpy(strings, keeper_program.c_str(), keeper_program.size() + 1);
    b->keeper_program = strings;
    b->program_stack_top = tail_at;
    block_ = b;
}

KeeperMemory::KeeperMemory(KeeperMemory&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      block_(std::exchange(other.block_, nullptr)),
      stack_base_(std::exchange(other.stack_base_, nullptr)),
      stack_size_(std::exchange(other.stack_size_, 0)) {}

KeeperMemory& KeeperMemory::operator=(KeeperMemory&& other) noexcept {
    if (this != &other) {
        reset();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        block_ = std::exchange(other.block_, nullptr);
        stack_base_ = std::exchange(other.stack_base_, nullptr);
        stack_size_ = std::exchange(other.stack_size_, 0);
    }
    return *this;
}

KeeperMemory::~KeeperMemory() { reset(); }

void KeeperMemory::leak() noexcept {
    base_ = nullptr;
    reset();
}

void KeeperMemory::reset() noexcept {
    if (base_ && !SpareMappings::instance().give(base_, size_)) ::munmap(base_, size_);
    base_ = nullptr;
    size_ = 0;
    block_ = nullptr;
    stack_base_ = nullptr;
    stack_size_ = 0;
}

pid_t start_keeper(KeeperMemory& memory, const KeeperStart& start) {
    KeeperBlock& b = memory.block();
    b.start = start;
    return static_cast<pid_t>(
        clone_sharing_memory(0, memory.stack_base(), memory.stack_size(), keeper_main, &b, b.handlers_cleared));
}

}  // namespace velquor::platform::detail
