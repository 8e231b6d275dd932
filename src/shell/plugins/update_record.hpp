#pragma once
// What an update in progress is, written down: the install records the
// exact build it kept beside the new one, and every later step (the watch
// of the new build's start, its confirmation, a roll-back, the clean-up of a
// stopped install) works from that record alone. A file that merely looks
// like a kept build ("velquor.1-x.png") is never taken for one.
//
//   ".velquor-update" beside the program, written atomically:
//     old 1.0.10-Release      the build kept as velquor.<old>, velquor-window.so.<old>
//     new 1.0.11-Release      the build put in place, with velquor-keeper-<new>
//     step unconfirmed        | confirming | rolling-back
//     tries 2                 window starts the new build has left to reach
//                             its page's first answer (a record without
//                             the line, as an earlier build wrote it: all)
//
// Each step is a lock holder's alone: the install, the watcher of a new
// build's start, a confirmation, a roll-back and a start's clean-up take
// UpdateLock first, a file in this user's private runtime folder that no
// other user can open.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/unique_fd.hpp"

namespace velquor::shell::plugins {

// How many window starts an unconfirmed build has to show that it comes up:
// a start taken by a close, a log-out or a kill is one of them, never the
// build's verdict alone.
inline constexpr int kNewBuildStartTries = 3;

struct UpdateRecord {
    enum class Step { Unconfirmed, Confirming, RollingBack };
    std::string old_build;
    std::string new_build;
    Step step = Step::Unconfirmed;
    int tries = kNewBuildStartTries;  // 0 .. kNewBuildStartTries left
};

// ".velquor-update" beside `program`.
std::filesystem::path update_record_file(const std::filesystem::path& program);

// Nothing when there is no record, or one that does not read as a record
// (then nothing is moved on its account).
std::optional<UpdateRecord> read_update_record(const std::filesystem::path& program);
// Atomically; throws velquor::Error when it cannot be written.
void write_update_record(const std::filesystem::path& program, const UpdateRecord& record);
void remove_update_record(const std::filesystem::path& program);

// "velquor.<build>" beside `program`.
std::filesystem::path kept_program(const std::filesystem::path& program, std::string_view build);

// True when the program in place is still the record's old build: the
// install stopped before it renamed the new program in (the kept program
// is missing or is the very file in place).
bool old_build_in_place(const std::filesystem::path& program, const UpdateRecord& record);

// The lock every step of an update in `install_folder` holds, in
// `lock_folder` (this user's private runtime folder).
class UpdateLock {
public:
    // Nothing while another process holds it; throws velquor::Error when the
    // lock file cannot be made or is not this user's.
    static std::optional<UpdateLock> try_take(const std::filesystem::path& lock_folder,
                                              const std::filesystem::path& install_folder);
    // Waits for another holder as every lock of the app does (lock_wait.hpp);
    // nothing when it still holds it at the bound.
    static std::optional<UpdateLock> take_within(const std::filesystem::path& lock_folder,
                                                 const std::filesystem::path& install_folder);
    // The lock as a descriptor a helper process goes on holding; the
    // holder's copy is given up.
    UniqueFd release() && { return std::move(fd_); }
    static UpdateLock adopt(UniqueFd fd) { return UpdateLock(std::move(fd)); }

private:
    explicit UpdateLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// The folder the lock lives in for this process's user: $XDG_RUNTIME_DIR,
// else this user's private temporary folder (as the single-instance socket).
std::filesystem::path default_update_lock_folder();

}  // namespace velquor::shell::plugins
