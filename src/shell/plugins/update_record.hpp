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
//     kept-program 803:1234:9100    the files the install made or placed,
//     kept-module 803:1235:3300     each as device:inode:size; a later step
//     new-keeper 803:1236:800       moves or removes only a file that matches
//
// A record an earlier build wrote names no files; see install_file_matches.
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

#include "platform/environment.hpp"
#include "util/unique_fd.hpp"

namespace velquor::shell::plugins {

// How many window starts an unconfirmed build has to show that it comes up:
// a start taken by a close, a log-out or a kill is one of them, never the
// build's verdict alone.
inline constexpr int kNewBuildStartTries = 3;

// Which file a name led to when the install made it: a file planted under
// that name later (or the same file written over) is another.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The regular file at `path` itself (a link is not followed), or nothing.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

struct UpdateRecord {
    enum class Step { Unconfirmed, Confirming, RollingBack };
    std::string old_build;
    std::string new_build;
    Step step = Step::Unconfirmed;
    int tries = kNewBuildStartTries;  // 0 .. kNewBuildStartTries left
    // The old build's program and window module as the install kept them,
    // and the new build's keeper as it placed it. None at all in a record an
    // earlier build wrote; in one of this build, a missing one was not made.
    std::optional<FileIdentity> kept_program;
    std::optional<FileIdentity> kept_module;
    std::optional<FileIdentity> new_keeper;
};

// Whether `file`, which a step is about to move into the program's place or
// remove, is the install's own: the file its record names. A record an
// earlier build wrote names none; its file passes only when it can be a
// program of this user's install at all (a regular file of this user's that
// not any user can write, and for the kept program one its owner runs), as
// a kept program and module always are. A file that does not pass is logged and left where it is.
bool install_file_matches(const std::filesystem::path& file, const UpdateRecord& record,
                          const std::optional<FileIdentity> UpdateRecord::*which);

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
    // The same as if this process were the user `uid`'s (tests).
    static std::optional<UpdateLock> try_take(const std::filesystem::path& lock_folder,
                                              const std::filesystem::path& install_folder, uid_t uid);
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
// else "app.velquor.desk/update-locks" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache), made 0700 with its missing parents: a
// folder in the home, which no other user can make first, as one can a
// fixed name in the shared temporary folder. Throws velquor::Error when it
// cannot be made, or is another user's ("… belongs to another user").
std::filesystem::path default_update_lock_folder();
// The same for the environment `env`, as if this process were `uid`'s (tests).
std::filesystem::path update_lock_folder(const platform::EnvLookup& env, uid_t uid);

}  // namespace velquor::shell::plugins
