#include "app/new_build_start.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/window_module_abi.hpp"
#include "platform/detached_process.hpp"
#include "platform/held_process.hpp"
#include "platform/own_fault.hpp"
#include "platform/passed_descriptor.hpp"
#include "platform/pipe.hpp"
#include "platform/process_signals.hpp"
#include "platform/quit_signals.hpp"
#include "platform/running_program.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/unique_fd.hpp"

namespace velquor::app {
namespace {

namespace fs = std::filesystem;
namespace plugins = shell::plugins;

// Descriptors passed on through a restart's exec.
constexpr const char* kPassedWatch = "VELQUOR_START_WATCH";
constexpr const char* kPassedInstance = "VELQUOR_INSTANCE_SOCKET";

// Where the helper finds its two descriptors.
constexpr int kNotesFd = 3;
constexpr int kLockFd = 4;

// The writing end of this start's notes; -1 when unwatched. Set before any
// thread, read from any (a crash's handler among them).
int g_notes = -1;
int g_passed_instance = -1;

std::vector<std::string> environment_passing(const std::vector<std::string>& passed) {
    std::vector<std::string> env = platform::environment_without({kPassedWatch, kPassedInstance});
    env.insert(env.end(), passed.begin(), passed.end());
    return env;
}

void note_own_fault() noexcept { note_start(plugins::StartNote::Failed); }

// A pipe whose reading end goes to a new watcher of `window` (this
// program's own image, started detached), which holds `lock` from then on;
// the writing end, or -1 when no watcher started. `running`: this start's
// own code runs, noted before the watcher exists, so that no end of this
// process from then on (a quit signal, a SIGKILL) reads as the loader's
// refusal of the program.
int start_watcher(pid_t window, plugins::UpdateLock lock, const fs::path& program,
                  const std::vector<std::string>& argv, const StartWatchOptions& options, const fs::path& lock_folder,
                  bool running) {
    platform::PipeEnds ends = platform::new_pipe();
    const UniqueFd held = std::move(lock).release();
    if (running) {
        const char note = static_cast<char>(plugins::StartNote::Running);
        if (write_all(ends.write.get(), std::string_view(&note, 1)) != 0) return -1;
    }
    std::vector<std::string> args = {program.string(),
                                     std::string(kUpdateWatchArgument),
                                     std::to_string(window),
                                     std::to_string(options.limits.load.count()),
                                     std::to_string(options.limits.answer.count()),
                                     lock_folder.string(),
                                     program.string(),
                                     "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    if (!platform::start_detached("/proc/self/exe", args, environment_passing({}),
                                  {{ends.read.get(), kNotesFd}, {held.get(), kLockFd}}))
        return -1;
    return ends.write.release();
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
    g_passed_instance = platform::take_passed(kPassedInstance, platform::PassedKind::Socket);
    // A restart that passed a watch on held the quit signals back across
    // its exec, until this start has noted that it runs.
    const bool watch_passed = std::getenv(kPassedWatch) != nullptr;
    if ((g_notes = platform::take_passed(kPassedWatch, platform::PassedKind::Pipe)) >= 0) {
        note_start(plugins::StartNote::Running);
        platform::on_own_fault(note_own_fault);
        platform::let_quit_signals_through();
        return;
    }
    if (watch_passed) platform::let_quit_signals_through();
    try {
        const fs::path folder = lock_folder_of(options);
        // Held by the watcher of another start, an install or a roll-back:
        // this start goes on unwatched (a second launch hands over).
        std::optional<plugins::UpdateLock> lock = plugins::UpdateLock::try_take(folder, program.parent_path());
        if (!lock) return;
        switch (plugins::settle_update(program, build)) {
            case plugins::Settled::Nothing: return;
            case plugins::Settled::StartAgain:
                // Before anything shows: this process goes on as the old build.
                lock.reset();
                say_failed(program);
                platform::run_in_place(program, argv, environment_passing({}));
            case plugins::Settled::Watch: break;
        }
        g_notes = start_watcher(platform::this_process(), std::move(*lock), program, argv, options, folder, true);
        if (g_notes < 0) return;
        platform::on_own_fault(note_own_fault);
        if (options.watcher_started) options.watcher_started();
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
    (void)write_all(fd, std::string_view(&byte, 1));
}

int note_start_status(int status) noexcept {
    if (status != 0) note_start(plugins::StartNote::Failed);
    return status;
}

std::optional<int> take_passed_instance_socket() noexcept {
    if (g_passed_instance < 0) return std::nullopt;
    return std::exchange(g_passed_instance, -1);
}

std::optional<int> run_update_watcher_if_asked(int argc, char** argv) {
    if (argc < 2 || argv[1] != kUpdateWatchArgument) return std::nullopt;
    // <self> --update-watch <pid> <load ms> <answer ms> <lock folder> <program> -- <argv…>
    if (argc < 8 || std::string_view(argv[7]) != "--") {
        std::fputs("velquor: --update-watch is the app's own helper\n", stderr);
        return 2;
    }
    const pid_t window = static_cast<pid_t>(std::atol(argv[2]));
    const plugins::StartLimits limits{std::chrono::milliseconds(std::atoll(argv[3])),
                                      std::chrono::milliseconds(std::atoll(argv[4]))};
    const fs::path program = argv[6];
    const std::vector<std::string> window_argv(argv + 8, argv + argc);
    const plugins::UpdateLock lock = plugins::UpdateLock::adopt(platform::take_given(kLockFd));
    const UniqueFd notes = platform::take_given(kNotesFd);
    platform::ignore_sigpipe();
    // Held before anything is judged: a kill then reaches that process and
    // no other that took its number.
    const platform::HeldProcess held_window(window);
    const std::optional<plugins::UpdateRecord> record = plugins::read_update_record(program);
    if (!record) return 0;
    const plugins::Verdict verdict = plugins::watch_start(notes.get(), limits, [&] { (void)held_window.kill(); });
    try {
        switch (verdict) {
            case plugins::Verdict::Confirmed: plugins::confirm_update(program, *record); return 0;
            // Nothing of the build was tried: the try it took goes back.
            case plugins::Verdict::Unjudged: plugins::give_start_try_back(program, *record); return 0;
            // Spent: the next start tries again, or puts the old build back.
            case plugins::Verdict::TrySpent:
            case plugins::Verdict::Pending: return 0;
            case plugins::Verdict::Failed: break;
        }
        (void)held_window.kill();
        plugins::roll_back_update(program, *record, true, platform::this_process());
    } catch (...) {
        std::fprintf(stderr, "velquor: %s\n", describe(std::current_exception()).c_str());
        if (verdict != plugins::Verdict::Failed) return 1;
    }
    say_failed(program);
    platform::run_in_place(program, window_argv, environment_passing({}));
}

void restart_program(const fs::path& program, const std::vector<std::string>& argv, std::string_view own_build,
                     int instance_socket, const StartWatchOptions& options) {
    std::vector<std::string> passed;
    int notes = g_notes;
    try {
        const std::optional<plugins::UpdateRecord> record = plugins::read_update_record(program);
        // An install of this build's put a new program in place: its start
        // is watched from before the exec, so that a program the loader
        // refuses is judged too. Its try is taken as any start's is.
        if (notes < 0 && record && record->old_build == own_build &&
            record->step == plugins::UpdateRecord::Step::Unconfirmed && !plugins::old_build_in_place(program, *record)) {
            const fs::path folder = lock_folder_of(options);
            // Another holder now is a launch settling in the same moment,
            // done within the bound: waited for, or the one start that can
            // judge a program the loader refuses would go unwatched.
            if (std::optional<plugins::UpdateLock> lock = plugins::UpdateLock::take_within(folder, program.parent_path()))
                if (plugins::settle_update(program, record->new_build) == plugins::Settled::Watch)
                    notes = start_watcher(platform::this_process(), std::move(*lock), program, argv, options, folder, false);
        }
    } catch (...) {
        std::fprintf(stderr, "velquor: %s\n", describe(std::current_exception()).c_str());
    }
    if (notes >= 0) {
        passed.push_back(platform::pass_on(kPassedWatch, notes));
        // Until the new program notes that it runs: a quit in its first
        // moments is a start ended, never read as the loader's refusal.
        platform::hold_quit_signals();
        if (options.watcher_started) options.watcher_started();
    }
    if (instance_socket >= 0) passed.push_back(platform::pass_on(kPassedInstance, instance_socket));
    platform::run_in_place(program, argv, environment_passing(passed));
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
