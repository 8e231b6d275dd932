#pragma once
// The second phase of an update: the running build's program, window module
// and keeper stay beside the new ones, under names of their build, until the
// new build's first start has opened its window and its page has answered its
// first command. File names are the state:
//   "velquor.<old build>" beside the program  the new build is not confirmed;
//                                            its kept files go once it is
//                                            (the kept program first)
//   a lock on that file                      someone watches the start
// The watcher (the old build restarting, or an unconfirmed new build's own
// start when no one holds the lock) waits for the kept program to go; if the
// new build ends first or runs past the limit it is killed, the kept program
// and then the kept module are renamed back, so each step leaves a whole build
// that starts, and that version is recorded as one that could not start here.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace velquor::shell::plugins {

// How long a new build's first start may take to answer its page's first
// command: a cold disk and a first WebKit start are slow, a start that
// never gets there is not.
inline constexpr std::chrono::milliseconds kNewBuildStartLimit = std::chrono::seconds(60);

// "velquor.<build>" beside `program`.
std::filesystem::path kept_program(const std::filesystem::path& program, std::string_view build);

// The build whose program is kept beside `program` (a program of
// `own_build`), other than `own_build`: the old build that a start of this
// one has not yet confirmed. Nothing when there is none.
std::optional<std::string> unconfirmed_old_build(const std::filesystem::path& program, std::string_view own_build);

// True when the program at `program` is the one kept as `build`'s (an
// install stopped before it put a new program in place): no new build to
// watch.
bool kept_program_in_place(const std::filesystem::path& program, std::string_view build);

// The lock on a kept program that its watcher holds (flock, closed on exec).
class WatchLock {
public:
    // Nothing when another process holds it or the file is gone.
    static std::optional<WatchLock> take(const std::filesystem::path& kept);

private:
    explicit WatchLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// The new build's start confirmed: the kept files of the other builds go,
// the kept program first (from then on only the new build starts here),
// then the kept modules and those builds' keepers.
// `after_step` ("program", "rest") is for tests that stop it part-way.
void confirm_new_build(const std::filesystem::path& program, std::string_view own_build,
                       const std::function<void(std::string_view step)>& after_step = {});

enum class WatchEnd { Confirmed, RolledBack };

struct WatchSettings {
    std::filesystem::path program;  // the program's path in the install folder
    std::string old_build;          // the build kept beside it
    std::chrono::milliseconds limit = kNewBuildStartLimit;
    // Called after each step of a roll-back ("recorded", "program",
    // "module", "keeper"), for tests that stop it part-way.
    std::function<void(std::string_view step)> after_step;
};

// Waits for `child`, a start of the new build, to confirm itself. If it ends
// first or runs past the limit (then it is killed), puts the old build back
// (roll_back). The caller holds the kept program's WatchLock.
WatchEnd watch_new_build(pid_t child, const WatchSettings& settings);

// Puts the kept old build back in place: records the new build's version as
// one that could not start here, renames the kept program back, then the
// kept module, and removes the new build's keeper.
void roll_back(const WatchSettings& settings);

// The version recorded beside `program` as one that could not start here,
// or nothing.
std::optional<std::string> failed_start_version(const std::filesystem::path& program);

// What the user reads of a rolled-back update of `version`.
std::string failed_start_text(std::string_view version);

// A check that meets an offer of that version again.
class FailedStart : public Error {
public:
    using Error::Error;
};

}  // namespace velquor::shell::plugins
