#pragma once
// The window starts of a build an update just put in place, until one of
// them confirms it (shell/plugins/update_watch.hpp). The process a launcher
// started stays the window's process to the end; the watching is done by a
// small helper it starts, the program itself run as
//   <program> --update-watch <window pid> <load ms> <answer ms> <lock folder> <program path> -- <argv…>
// with the start's notes on descriptor 3 and the update's lock on 4. The
// helper judges the start from its notes and their end: it confirms the
// build, gives back the try of a start that tried nothing, leaves a spent
// try to the next start, or ends the start, puts the old build back and
// starts it in its own place. A start that finds the build's tries spent
// puts the old build back itself and goes on as the old program, in the
// launched process, before it shows anything.
//
// The restart after an install starts the helper itself (from the old
// build's image) before it runs the new program in the same process, and
// passes the notes' pipe and the single-instance socket on through the
// exec, so that the loader's refusal of the new program is judged and a
// second launch in that moment reaches the new build's window.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/update_watch.hpp"

namespace velquor::app {

inline constexpr std::string_view kUpdateWatchArgument = "--update-watch";

struct StartWatchOptions {
    shell::plugins::StartLimits limits;
    // Where the update's lock lives; none: this user's private runtime folder.
    std::filesystem::path lock_folder;
    // Called once a watcher of this start runs; at a restart, with the quit
    // signals held back, just before the exec (tests quit there).
    std::function<void()> watcher_started;
};

// First in a window start of `build` from `program`, before any thread:
// takes on the watch a restart passed on, or finishes what a stopped update
// step left and, when this build is an unconfirmed new one that nobody
// watches, starts its watcher. When the update was rolled back, starts the
// old program in this process (never returns then).
void watch_this_start(const std::filesystem::path& program, std::string_view build,
                      const std::vector<std::string>& argv, const StartWatchOptions& options = {});

// The same for this program's own file and build.
void watch_this_window_start(const std::vector<std::string>& argv, const StartWatchOptions& options = {});

// Tells this start's watcher, when it has one; nothing otherwise.
void note_start(shell::plugins::StartNote note) noexcept;

// The status the window's start ends with, passed through: a failure
// status of the app's own code is this start's fault.
int note_start_status(int status) noexcept;

// The helper's entry, for a command line that begins with
// kUpdateWatchArgument; nothing for any other.
std::optional<int> run_update_watcher_if_asked(int argc, char** argv);

// The single-instance socket a restart passed on, once (nothing when none).
std::optional<int> take_passed_instance_socket() noexcept;

// The restart asked for by a run of `own_build`: runs `program` in this
// process, with `instance_socket` (the single-instance listener, or -1) and
// a watch passed on. When an install of this build put a new program in
// place, its watcher starts first.
[[noreturn]] void restart_program(const std::filesystem::path& program, const std::vector<std::string>& argv,
                                  std::string_view own_build, int instance_socket,
                                  const StartWatchOptions& options = {});

// The first answer of a window start of `build`: a watched start tells its
// watcher, which confirms; an unwatched one confirms itself when it can
// take the lock.
void confirm_this_start(const std::filesystem::path& program, std::string_view build,
                        const StartWatchOptions& options = {});

}  // namespace velquor::app
