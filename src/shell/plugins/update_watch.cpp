#include "shell/plugins/update_watch.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "platform/keeper/keeper_name.hpp"
#include "platform/processes_running.hpp"
#include "platform/protected_entries.hpp"
#include "shell/plugins/update_old_build.hpp"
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
constexpr std::string_view kFailedStartRecord = platform::kFailedStartRecordName;

void step(const fs::path& dir, const StepHook& after, std::string_view name) {
    sync_folder(dir);
    if (after) after(name);
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && velquor::same_file(sa, sb);
}

// The version part of a build's name ("1.0.11" of "1.0.11-Release").
std::string version_of_build(std::string_view build) { return std::string(build.substr(0, build.find('-'))); }

// Puts the kept program back in the program's place. A kept program that
// is the very file in place (an install stopped before its new program) is
// only a second name: rename would leave both.
void put_program_back(const fs::path& program, const fs::path& kept) {
    if (same_file(kept, program)) {
        ::unlink(kept.c_str());
        return;
    }
    if (::rename(kept.c_str(), program.c_str()) != 0 && errno != ENOENT)
        throw Error("the previous version cannot be put back in " + program.parent_path().string(),
                    os_error_cause(errno));
}

}  // namespace

void StartJudge::note(char note, TimePoint now) {
    // A note that comes past a bound changes nothing: the bound judged first.
    if (at(now) != Verdict::Pending) return;
    switch (static_cast<StartNote>(note)) {
        case StartNote::Running: running_ = true; break;
        case StartNote::Loaded:
            // A reload after its web process ended keeps the first.
            if (!std::exchange(loaded_, true)) loaded_at_ = now;
            break;
        case StartNote::Answered: verdict_ = Verdict::Confirmed; break;
        case StartNote::Unjudged: verdict_ = Verdict::Unjudged; break;
        // Judged at its end: the roll-back ends every process of the build,
        // and this one is on its way out with its own status.
        case StartNote::Failed: fault_noted_ = true; break;
        default: break;
    }
}

void StartJudge::ended() {
    if (verdict_ != Verdict::Pending) return;
    // Whatever ended a start that ran (a close, a quit signal, a lost
    // display, a SIGKILL nobody can tell from outside) costs it its try; a
    // start that noted a fault of its own, or whose own code never ran (the
    // loader refused it), fails.
    verdict_ = running_ && !fault_noted_ ? Verdict::TrySpent : Verdict::Failed;
}

Verdict StartJudge::at(TimePoint now) const {
    if (const auto due = deadline(); due && now >= *due) return Verdict::Failed;
    return verdict_;
}

std::optional<StartJudge::TimePoint> StartJudge::deadline() const {
    if (verdict_ != Verdict::Pending) return std::nullopt;
    return loaded_ ? loaded_at_ + limits_.answer : started_ + limits_.load;
}

Verdict watch_start(int notes, StartLimits limits, const std::function<void()>& on_time_out) {
    using Clock = std::chrono::steady_clock;
    StartJudge judge(Clock::now(), limits);
    for (;;) {
        int wait_ms = -1;
        if (const auto deadline = judge.deadline()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
        }
        pollfd p{notes, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (const auto due = judge.deadline(); due && Clock::now() >= *due) {
            if (on_time_out) on_time_out();
            return Verdict::Failed;
        }
        if (ready > 0) {
            char bytes[64];
            const ssize_t n = ::read(notes, bytes, sizeof bytes);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) judge.note(bytes[i], Clock::now());
            } else {
                judge.ended();
            }
        } else if (ready < 0) {
            judge.ended();
        }
        const Verdict verdict = judge.at(Clock::now());
        if (verdict == Verdict::Pending) continue;
        // Still pending but for the bound: the start is ended by time.
        if (verdict == Verdict::Failed && judge.deadline() && on_time_out) on_time_out();
        return verdict;
    }
}

void confirm_update(const fs::path& program, const UpdateRecord& record, const StepHook& after) {
    const fs::path dir = program.parent_path();
    UpdateRecord confirming = record;
    confirming.step = UpdateRecord::Step::Confirming;
    if (record.step != UpdateRecord::Step::Confirming) write_update_record(program, confirming);
    step(dir, after, "marked");
    // What a running process of the old build still uses waits for a later start.
    if (update_detail::old_build_still_runs(program, record)) return;
    ::unlink(kept_program(program, record.old_build).c_str());
    step(dir, after, "program");
    const fs::path kept_module = kept_window_module(dir / kWindowModuleFile, record.old_build);
    if (install_file_matches(kept_module, record, &UpdateRecord::kept_module)) ::unlink(kept_module.c_str());
    ::unlink((dir / platform::keeper_file_name(record.old_build)).c_str());
    remove_update_record(program);
    step(dir, after, "rest");
}

void roll_back_update(const fs::path& program, const UpdateRecord& record, bool record_failure, pid_t except,
                      const StepHook& after) {
    const fs::path dir = program.parent_path();
    const fs::path kept = kept_program(program, record.old_build);
    const fs::path new_keeper = dir / platform::keeper_file_name(record.new_build);
    // A failed build's roll-back is marked first, and finished by the next
    // start whatever step a kill stops it at; then the version is recorded,
    // so the record and the roll-back go together. An undone install needs
    // no mark: its record still reads as an install the next start undoes.
    if (record_failure) {
        UpdateRecord rolling = record;
        rolling.step = UpdateRecord::Step::RollingBack;
        if (record.step != UpdateRecord::Step::RollingBack) write_update_record(program, rolling);
        step(dir, after, "marked");
        try {
            write_file_atomic(dir / kFailedStartRecord, version_of_build(record.new_build) + "\n");
        } catch (...) {
            // The old build comes back all the same; only the record is missing.
        }
        step(dir, after, "recorded");
    }
    // What the new build runs, known before its program's name goes.
    std::vector<platform::RunFile> new_build;
    if (!old_build_in_place(program, record))
        if (const auto file = platform::run_file_of(program)) new_build.push_back(*file);
    if (install_file_matches(new_keeper, record, &UpdateRecord::new_keeper))
        if (const auto file = platform::run_file_of(new_keeper)) new_build.push_back(*file);
    platform::end_processes_running(new_build, except);
    step(dir, after, "ended");
    // The old program first: it finds its kept module before the usual one,
    // so from here on the folder holds a whole old build.
    put_program_back(program, kept);
    step(dir, after, "program");
    // A launch in the moment before started the new program once more.
    platform::end_processes_running(new_build, except);
    const fs::path module = dir / kWindowModuleFile;
    const fs::path kept_module = kept_window_module(module, record.old_build);
    if (install_file_matches(kept_module, record, &UpdateRecord::kept_module) &&
        ::rename(kept_module.c_str(), module.c_str()) != 0 && errno != ENOENT)
        throw Error("the previous version's window module cannot be put back in " + dir.string(),
                    os_error_cause(errno));
    step(dir, after, "module");
    if (install_file_matches(new_keeper, record, &UpdateRecord::new_keeper)) ::unlink(new_keeper.c_str());
    remove_update_record(program);
    step(dir, after, "keeper");
}

Settled settle_update(const fs::path& program, std::string_view own_build, const StepHook& after) {
    const std::optional<UpdateRecord> record = read_update_record(program);
    if (!record) return Settled::Nothing;
    const bool own_is_new = own_build == record->new_build;
    switch (record->step) {
        case UpdateRecord::Step::Confirming:
            confirm_update(program, *record, after);
            return Settled::Nothing;
        case UpdateRecord::Step::RollingBack:
            roll_back_update(program, *record, true, ::getpid(), after);
            return own_is_new ? Settled::StartAgain : Settled::Nothing;
        case UpdateRecord::Step::Unconfirmed:
            break;
    }
    if (old_build_in_place(program, *record)) {
        // An install stopped before its new program: undone, nothing judged.
        roll_back_update(program, *record, false, ::getpid(), after);
        return own_is_new ? Settled::StartAgain : Settled::Nothing;
    }
    if (!own_is_new) return Settled::Nothing;
    if (record->tries <= 0) {
        // Its tries spent, none of them answered: it does not come up here.
        roll_back_update(program, *record, true, ::getpid(), after);
        return Settled::StartAgain;
    }
    UpdateRecord taken = *record;
    --taken.tries;
    write_update_record(program, taken);
    step(program.parent_path(), after, "try taken");
    return Settled::Watch;
}

void give_start_try_back(const fs::path& program, const UpdateRecord& record) {
    const std::optional<UpdateRecord> now = read_update_record(program);
    if (!now || now->step != UpdateRecord::Step::Unconfirmed || now->old_build != record.old_build ||
        now->new_build != record.new_build || now->tries >= kNewBuildStartTries)
        return;
    UpdateRecord given = *now;
    ++given.tries;
    write_update_record(program, given);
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
