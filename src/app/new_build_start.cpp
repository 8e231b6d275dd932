#include "app/new_build_start.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::app {
namespace {

namespace plugins = shell::plugins;

std::vector<char*> exec_args(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

[[noreturn]] void exec_program(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    std::vector<char*> args = exec_args(argv);
    ::execv(program.c_str(), args.data());
    std::fprintf(stderr, "velquor: could not restart: %s\n", last_os_error_text().c_str());
    std::_Exit(1);
}

// Watches `child` and, when it rolled the update back, says so and starts
// the old build again in this process.
int watch_or_start_old(pid_t child, const plugins::WatchSettings& watch, const std::vector<std::string>& argv) {
    plugins::WatchEnd end = plugins::WatchEnd::RolledBack;
    try {
        end = plugins::watch_new_build(child, watch);
    } catch (...) {
        std::fprintf(stderr, "velquor: %s\n", describe(std::current_exception()).c_str());
    }
    if (end == plugins::WatchEnd::Confirmed) return 0;
    const std::optional<std::string> version = plugins::failed_start_version(watch.program);
    std::fprintf(stderr, "velquor: %s\n", plugins::failed_start_text(version.value_or("a new version")).c_str());
    exec_program(watch.program, argv);
}

}  // namespace

std::optional<int> watch_this_start(const std::filesystem::path& program, std::string_view build,
                                    const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    const std::optional<std::string> old = plugins::unconfirmed_old_build(program, build);
    if (!old) return std::nullopt;
    // Held by the old build's restart, or by another start's watcher.
    std::optional<plugins::WatchLock> lock = plugins::WatchLock::take(plugins::kept_program(program, *old));
    if (!lock) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;  // unwatched: a later start asks again
    if (child == 0) {
        lock.reset();  // the parent's copy keeps it held
        return std::nullopt;
    }
    return watch_or_start_old(child, {.program = program, .old_build = *old, .limit = limit}, argv);
}

int restart_program(const std::filesystem::path& program, const std::vector<std::string>& argv,
                    std::string_view own_build, std::chrono::milliseconds limit) {
    // Kept by an update this run or an earlier one made: the program there
    // is a new build, not yet confirmed.
    // An install stopped before the new program left this build's in place.
    if (plugins::kept_program_in_place(program, own_build)) exec_program(program, argv);
    std::optional<plugins::WatchLock> lock = plugins::WatchLock::take(plugins::kept_program(program, own_build));
    if (!lock) exec_program(program, argv);
    std::vector<char*> args = exec_args(argv);  // made before the fork: the child only execs
    const pid_t child = ::fork();
    if (child < 0) exec_program(program, argv);  // the new build's start then forks its own watcher
    if (child == 0) {
        ::execv(program.c_str(), args.data());
        std::_Exit(127);
    }
    return watch_or_start_old(child, {.program = program, .old_build = std::string(own_build), .limit = limit}, argv);
}

void confirm_this_start(const std::filesystem::path& program, std::string_view build) {
    if (plugins::unconfirmed_old_build(program, build)) plugins::confirm_new_build(program, build);
}

}  // namespace velquor::app
