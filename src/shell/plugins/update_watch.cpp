#include "shell/plugins/update_watch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/keeper/keeper_name.hpp"
#include "platform/proc_identity.hpp"
#include "shell/plugins/window_module_place.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/same_file.hpp"
#include "util/whole_file.hpp"

namespace velquor::shell::plugins {
namespace {

namespace fs = std::filesystem;

// Beside the program, so that it lasts across restarts and holds for every
// data folder this install serves.
constexpr std::string_view kFailedStartRecord = ".velquor-failed-start";

// How often the watcher looks: a start takes seconds, the look costs a stat.
constexpr std::chrono::milliseconds kLookEvery{50};

bool gone(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A build's name: its version, then its kind ("1.0.10-Release").
bool is_build_name(std::string_view build) {
    return !build.empty() && build.front() >= '0' && build.front() <= '9' &&
           !platform::build_kind_of(build).empty();
}

// The build a name beside `program` keeps a program of ("velquor.<build>"),
// or "": other files named after the program ("velquor.new") are none.
std::string_view kept_program_build(const fs::path& program, std::string_view name) {
    const std::string prefix = program.filename().string() + ".";
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) return {};
    const std::string_view build = name.substr(prefix.size());
    return is_build_name(build) ? build : std::string_view{};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// Until a killed start has ended: reaped when it is ours; otherwise seen
// ending through its pidfd, within a few seconds (a kill ends a process at
// once unless it is stuck in the kernel), so no roll-back runs beside it.
void wait_killed(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0) {
        if (errno == EINTR) continue;
        if (errno != ECHILD) return;
        (void)platform::wait_for_end(child, std::chrono::seconds(5));
        return;
    }
}

void step(const WatchSettings& s, std::string_view name) {
    sync_folder(s.program.parent_path());
    if (s.after_step) s.after_step(name);
}

}  // namespace

fs::path kept_program(const fs::path& program, std::string_view build) {
    return program.parent_path() / (program.filename().string() + "." + std::string(build));
}

std::optional<std::string> unconfirmed_old_build(const fs::path& program, std::string_view own_build) {
    for (const std::string& name : names_in(program.parent_path())) {
        const std::string_view build = kept_program_build(program, name);
        if (!build.empty() && build != own_build) return std::string(build);
    }
    return std::nullopt;
}

bool kept_program_in_place(const fs::path& program, std::string_view build) {
    struct stat kept {}, in_place {};
    return ::stat(kept_program(program, build).c_str(), &kept) == 0 && ::stat(program.c_str(), &in_place) == 0 &&
           same_file(kept, in_place);
}

std::optional<WatchLock> WatchLock::take(const fs::path& kept) {
    UniqueFd fd(::open(kept.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    // Confirmed meanwhile: nothing is left to watch.
    if (gone(kept)) return std::nullopt;
    return WatchLock(std::move(fd));
}

void confirm_new_build(const fs::path& program, std::string_view own_build,
                       const std::function<void(std::string_view step)>& after_step) {
    const fs::path dir = program.parent_path();
    const fs::path module = dir / kWindowModuleFile;
    const std::vector<std::string> names = names_in(dir);
    for (const std::string& name : names) {
        const std::string_view build = kept_program_build(program, name);
        if (!build.empty() && build != own_build) ::unlink((dir / name).c_str());
    }
    sync_folder(dir);
    if (after_step) after_step("program");
    const std::string own_module = kept_window_module(module, own_build).filename().string();
    for (const std::string& name : names) {
        const std::string_view keeper_build = platform::keeper_build_of(name);
        const bool old_keeper = !keeper_build.empty() && keeper_build != own_build;
        if (old_keeper || (is_kept_window_module(module, name) && name != own_module)) ::unlink((dir / name).c_str());
    }
    sync_folder(dir);
    if (after_step) after_step("rest");
}

WatchEnd watch_new_build(pid_t child, const WatchSettings& s) {
    const fs::path kept = kept_program(s.program, s.old_build);
    const auto deadline = std::chrono::steady_clock::now() + s.limit;
    bool ended = false;
    for (;;) {
        if (!ended) {
            int status = 0;
            const pid_t r = ::waitpid(child, &status, WNOHANG);
            // Not ours to wait for any more (reaped elsewhere): ended once
            // it is gone.
            ended = r == child || (r < 0 && errno == ECHILD && ::kill(child, 0) != 0);
        }
        // Looked at after the end: a start that confirmed itself and then
        // ended stays.
        if (gone(kept)) return WatchEnd::Confirmed;
        if (ended) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            wait_killed(child);
            ended = true;
            continue;
        }
        std::this_thread::sleep_for(kLookEvery);
    }
    roll_back(s);
    return WatchEnd::RolledBack;
}

void roll_back(const WatchSettings& s) {
    const fs::path dir = s.program.parent_path();
    const fs::path module = dir / kWindowModuleFile;
    const fs::path kept = kept_program(s.program, s.old_build);
    const fs::path kept_module = kept_window_module(module, s.old_build);
    // The new build's keeper names it: an install leaves no other beside the
    // running build's.
    std::vector<std::string> new_keepers;
    std::string new_version;
    for (const std::string& name : names_in(dir)) {
        const std::string_view build = platform::keeper_build_of(name);
        if (build.empty() || build == s.old_build) continue;
        new_keepers.push_back(name);
        new_version = std::string(build.substr(0, build.find('-')));
    }
    // Recorded first: a kill after any later step still keeps the app from
    // offering that version again.
    if (!new_version.empty()) {
        try {
            write_file_atomic(dir / kFailedStartRecord, new_version + "\n");
        } catch (...) {
            // The old build comes back all the same; only the record is missing.
        }
    }
    step(s, "recorded");
    // The old program first: it finds its kept module before the usual one,
    // so from here on the folder holds a whole old build.
    if (::rename(kept.c_str(), s.program.c_str()) != 0 && errno != ENOENT)
        throw Error("the previous version cannot be put back in " + dir.string(), os_error_cause(errno));
    step(s, "program");
    if (::rename(kept_module.c_str(), module.c_str()) != 0 && errno != ENOENT)
        throw Error("the previous version's window module cannot be put back in " + dir.string(),
                    os_error_cause(errno));
    step(s, "module");
    for (const std::string& name : new_keepers) ::unlink((dir / name).c_str());
    step(s, "keeper");
}

std::optional<std::string> failed_start_version(const fs::path& program) {
    const std::optional<std::string> text = read_whole_file_text(program.parent_path() / kFailedStartRecord);
    if (!text) return std::nullopt;
    std::string version = text->substr(0, text->find('\n'));
    if (version.empty()) return std::nullopt;
    return version;
}

std::string failed_start_text(std::string_view version) {
    return "the update to " + std::string(version) +
           " could not start on this computer, so the previous version was kept; it is not offered again";
}

}  // namespace velquor::shell::plugins
