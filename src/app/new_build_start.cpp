#include "app/new_build_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/window_module_abi.hpp"
#include "platform/held_process.hpp"
#include "platform/running_program.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace velquor::app {
namespace {

namespace fs = std::filesystem;
namespace plugins = shell::plugins;

// Descriptors passed on through a restart's exec, as "<fd>:<inode>": the
// inode keeps a number someone else set from being taken for ours.
constexpr const char* kPassedWatch = "VELQUOR_START_WATCH";
constexpr const char* kPassedInstance = "VELQUOR_INSTANCE_SOCKET";

// Where the helper finds its two descriptors.
constexpr int kNotesFd = 3;
constexpr int kLockFd = 4;

// The writing end of this start's notes; -1 when unwatched. Set before any
// thread, read from any.
int g_notes = -1;
int g_passed_instance = -1;

ino_t inode_of(int fd, mode_t kind) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != kind) return 0;
    return st.st_ino;
}

// The descriptor a restart passed on in `name`, of `kind`, taken out of the
// environment and closed on exec again; -1 when there is none.
int take_passed(const char* name, mode_t kind) {
    const char* value = std::getenv(name);
    if (!value) return -1;
    int fd = -1;
    unsigned long long ino = 0;
    const bool read = std::sscanf(value, "%d:%llu", &fd, &ino) == 2;
    ::unsetenv(name);
    if (!read || fd < 0 || ino == 0 || inode_of(fd, kind) != static_cast<ino_t>(ino)) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

std::string passed_value(const char* name, int fd, mode_t kind) {
    return std::string(name) + "=" + std::to_string(fd) + ":" + std::to_string(inode_of(fd, kind));
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The environment without what we pass on, plus `extra`.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with(std::string(kPassedWatch) + "=") || entry.starts_with(std::string(kPassedInstance) + "="))
            continue;
        env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The quit signals a start notes as judging nothing (the desktop's log-out,
// a terminal's Ctrl+C, a plain kill).
sigset_t quit_signals() noexcept {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&set, sig);
    return set;
}

// Holds the quit signals back while a watcher is started and its notes are
// not yet this start's: one that comes meanwhile is taken when this ends, by
// the handler that then notes it, never as the end of an unnoted start.
class QuitSignalsHeldBack {
public:
    QuitSignalsHeldBack() noexcept {
        const sigset_t quit = quit_signals();
        ::pthread_sigmask(SIG_BLOCK, &quit, &before_);
    }
    ~QuitSignalsHeldBack() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    QuitSignalsHeldBack(const QuitSignalsHeldBack&) = delete;
    QuitSignalsHeldBack& operator=(const QuitSignalsHeldBack&) = delete;

private:
    sigset_t before_{};
};

[[noreturn]] void exec_program(const fs::path& program, const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> args = argv.empty() ? std::vector<std::string>{program.string()} : argv;
    std::vector<std::string> env = environment_with(extra_env);
    std::vector<char*> c_args = c_strings(args);
    std::vector<char*> c_env = c_strings(env);
    std::fflush(nullptr);
    ::execve(program.c_str(), c_args.data(), c_env.data());
    std::fprintf(stderr, "velquor: could not restart: %s\n", last_os_error_text().c_str());
    std::_Exit(1);
}

// Starts the helper (this program's own image) watching process `window`:
// a grandchild in a session of its own, so that it outlives the window,
// a terminal's Ctrl+C and the window's process group, and is nobody's
// zombie. Between fork and exec only calls that are safe in a copy of a
// process with threads.
bool spawn_watcher(pid_t window, int notes, int lock, const fs::path& program, const std::vector<std::string>& argv,
                   const StartWatchOptions& options, const fs::path& lock_folder) {
    std::vector<std::string> args = {program.string(),
                                     std::string(kUpdateWatchArgument),
                                     std::to_string(window),
                                     std::to_string(options.limit.count()),
                                     lock_folder.string(),
                                     program.string(),
                                     "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char*> c_args = c_strings(args);
    std::vector<std::string> env = environment_with({});
    std::vector<char*> c_env = c_strings(env);
    const sigset_t quit = quit_signals();
    const pid_t middle = ::fork();
    if (middle < 0) return false;
    if (middle == 0) {
        const pid_t helper = ::fork();
        if (helper != 0) ::_exit(helper < 0 ? 1 : 0);
        ::setsid();
        const int high_notes = ::fcntl(notes, F_DUPFD, 10);
        const int high_lock = ::fcntl(lock, F_DUPFD, 10);
        if (high_notes < 0 || high_lock < 0 || ::dup2(high_notes, kNotesFd) < 0 || ::dup2(high_lock, kLockFd) < 0)
            ::_exit(127);
        // The window's start may be holding them back; the helper is not.
        ::sigprocmask(SIG_UNBLOCK, &quit, nullptr);
        ::execve("/proc/self/exe", c_args.data(), c_env.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pipe whose reading end goes to a new watcher of `window`, which holds
// `lock` from then on; the writing end, or -1 when no watcher started.
int start_watcher(pid_t window, plugins::UpdateLock lock, const fs::path& program,
                  const std::vector<std::string>& argv, const StartWatchOptions& options, const fs::path& lock_folder) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    const UniqueFd read_end(ends[0]);
    const UniqueFd held = std::move(lock).release();
    if (!spawn_watcher(window, read_end.get(), held.get(), program, argv, options, lock_folder)) {
        ::close(ends[1]);
        return -1;
    }
    return ends[1];
}

// A quit signal before the window's loop takes it over (the desktop's
// log-out, a terminal's Ctrl+C): it ends the start as it would end later,
// judging nothing.
void on_quit_signal(int sig) {
    const char note = static_cast<char>(plugins::StartNote::Unjudged);
    if (g_notes >= 0) (void)!::write(g_notes, &note, 1);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void note_quit_signals() {
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    ::sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void let_quit_signals_through() noexcept {
    const sigset_t quit = quit_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

fs::path lock_folder_of(const StartWatchOptions& options) {
    return options.lock_folder.empty() ? plugins::default_update_lock_folder() : options.lock_folder;
}

void say_failed(const fs::path& program) {
    const std::optional<std::string> version = plugins::failed_start_version(program);
    std::fprintf(stderr, "velquor: %s\n", plugins::failed_start_text(version.value_or("a new version")).c_str());
}

}  // namespace

void watch_this_start(const fs::path& program, std::string_view build, const std::vector<std::string>& argv,
                      const StartWatchOptions& options) {
    g_passed_instance = take_passed(kPassedInstance, S_IFSOCK);
    // A restart that passed a watch on held the quit signals back across
    // its exec (a handler does not survive one, a blocked signal does).
    const bool watch_passed = std::getenv(kPassedWatch) != nullptr;
    if ((g_notes = take_passed(kPassedWatch, S_IFIFO)) >= 0) {
        note_start(plugins::StartNote::Running);
        note_quit_signals();
        let_quit_signals_through();
        return;
    }
    if (watch_passed) let_quit_signals_through();
    try {
        const fs::path folder = lock_folder_of(options);
        // Held by the watcher of another start, an install or a roll-back:
        // this start goes on unwatched (a second launch hands over).
        std::optional<plugins::UpdateLock> lock = plugins::UpdateLock::try_take(folder, program.parent_path());
        if (!lock) return;
        switch (plugins::settle_update(program, build)) {
            case plugins::Settled::Nothing: return;
            case plugins::Settled::StartAgain:
                lock.reset();
                say_failed(program);
                exec_program(program, argv);
            case plugins::Settled::Watch: break;
        }
        // The handler first: from the moment the watcher runs, a quit is
        // noted as judging nothing, never read as this start's crash.
        note_quit_signals();
        const QuitSignalsHeldBack held_back;
        g_notes = start_watcher(::getpid(), std::move(*lock), program, argv, options, folder);
        note_start(plugins::StartNote::Running);
        if (g_notes >= 0 && options.watcher_started) options.watcher_started();
    } catch (...) {
        // Unwatched: a later start asks again.
        std::fprintf(stderr, "velquor: %s\n", describe(std::current_exception()).c_str());
    }
}

void watch_this_window_start(const std::vector<std::string>& argv, const StartWatchOptions& options) {
    if (const auto self = platform::running_program_path()) watch_this_start(*self, kWindowModuleBuild, argv, options);
}

void note_start(plugins::StartNote note) noexcept {
    const int fd = g_notes;
    if (fd < 0) return;
    const char byte = static_cast<char>(note);
    ssize_t n;
    do n = ::write(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
}

std::optional<int> take_passed_instance_socket() noexcept {
    if (g_passed_instance < 0) return std::nullopt;
    return std::exchange(g_passed_instance, -1);
}

std::optional<int> run_update_watcher_if_asked(int argc, char** argv) {
    if (argc < 2 || argv[1] != kUpdateWatchArgument) return std::nullopt;
    // <self> --update-watch <pid> <limit ms> <lock folder> <program> -- <argv…>
    if (argc < 7 || std::string_view(argv[6]) != "--") {
        std::fputs("velquor: --update-watch is the app's own helper\n", stderr);
        return 2;
    }
    const pid_t window = static_cast<pid_t>(std::atol(argv[2]));
    const std::chrono::milliseconds limit(std::atoll(argv[3]));
    const fs::path program = argv[5];
    const std::vector<std::string> window_argv(argv + 7, argv + argc);
    const plugins::UpdateLock lock = plugins::UpdateLock::adopt(UniqueFd(kLockFd));
    const UniqueFd notes(kNotesFd);
    ::fcntl(kNotesFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(kLockFd, F_SETFD, FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    // Held before anything is judged: a kill then reaches that process and
    // no other that took its number.
    const platform::HeldProcess held_window(window);
    const std::optional<plugins::UpdateRecord> record = plugins::read_update_record(program);
    if (!record) return 0;
    const plugins::Verdict verdict = plugins::watch_start(notes.get(), limit, [&] {
        (void)held_window.kill();
    });
    try {
        if (verdict == plugins::Verdict::Confirmed) plugins::confirm_update(program, *record);
        if (verdict != plugins::Verdict::Failed) return 0;
        (void)held_window.kill();
        plugins::roll_back_update(program, *record, true, ::getpid());
    } catch (...) {
        std::fprintf(stderr, "velquor: %s\n", describe(std::current_exception()).c_str());
        if (verdict != plugins::Verdict::Failed) return 1;
    }
    say_failed(program);
    exec_program(program, window_argv);
}

void restart_program(const fs::path& program, const std::vector<std::string>& argv, std::string_view own_build,
                     int instance_socket, const StartWatchOptions& options) {
    std::vector<std::string> passed;
    int notes = g_notes;
    try {
        const std::optional<plugins::UpdateRecord> record = plugins::read_update_record(program);
        // An install of this build's put a new program in place: its start
        // is watched from before the exec, so that a program the loader
        // refuses is judged too.
        if (notes < 0 && record && record->old_build == own_build &&
            record->step == plugins::UpdateRecord::Step::Unconfirmed && !plugins::old_build_in_place(program, *record)) {
            const fs::path folder = lock_folder_of(options);
            // Another holder now is a launch settling in the same moment,
            // done within the bound: waited for, or the one start that can
            // judge a program the loader refuses would go unwatched.
            if (std::optional<plugins::UpdateLock> lock = plugins::UpdateLock::take_within(folder, program.parent_path()))
                notes = start_watcher(::getpid(), std::move(*lock), program, argv, options, folder);
        }
    } catch (...) {
        std::fprintf(stderr, "velquor: %s\n", describe(std::current_exception()).c_str());
    }
    if (notes >= 0) {
        ::fcntl(notes, F_SETFD, 0);
        passed.push_back(passed_value(kPassedWatch, notes, S_IFIFO));
        // Until the new program notes them: a quit in its first moments
        // judges nothing, as later.
        const sigset_t quit = quit_signals();
        ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    }
    if (instance_socket >= 0) {
        ::fcntl(instance_socket, F_SETFD, 0);
        passed.push_back(passed_value(kPassedInstance, instance_socket, S_IFSOCK));
    }
    exec_program(program, argv, passed);
}

void confirm_this_start(const fs::path& program, std::string_view build, const StartWatchOptions& options) {
    if (g_notes >= 0) {
        note_start(plugins::StartNote::Answered);
        return;
    }
    try {
        const std::optional<plugins::UpdateRecord> record = plugins::read_update_record(program);
        if (!record || record->new_build != build || record->step == plugins::UpdateRecord::Step::RollingBack ||
            plugins::old_build_in_place(program, *record))
            return;
        if (auto lock = plugins::UpdateLock::try_take(lock_folder_of(options), program.parent_path()))
            plugins::confirm_update(program, *record);
    } catch (...) {
        std::fprintf(stderr, "velquor: %s\n", describe(std::current_exception()).c_str());
    }
}

}  // namespace velquor::app
