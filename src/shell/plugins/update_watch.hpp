#pragma once
// The second phase of an update: the running build's program, window module
// and keeper stay beside the new ones, under names of their build and named
// by the update's record (update_record.hpp), until a window start of the
// new build has had its page's first command answered. The new build is
// judged by what only a fault of its own produces:
//   failed      a start crashed (a signal of its own fault), ended with a
//               failure status before its page answered, or its page loaded
//               and did not answer within the limit
//   unjudged    a start ended with status 0 (it handed over to a running
//               window, its window was closed, a log-out) or could not open
//               its display: nothing changes, the next window start is
//               watched again
//   confirmed   its page answered: the old build's files go
// A failed build is rolled back: every process of it is ended first, then
// the kept program and module are renamed back and its keeper goes; its
// version is recorded as one that could not start here.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/update_record.hpp"
#include "util/error.hpp"

namespace velquor::shell::plugins {

// How long a new build's page may take, once loaded, to send its first
// command. A good page sends it as its first script runs: even on a machine
// whose processors are all taken (a page that waits 70 s, a start that took
// 39 s to its first answer under 50 busy loops) it has well under half of
// this; a page that loaded and has not spoken in three minutes never will.
inline constexpr std::chrono::milliseconds kNewBuildAnswerLimit = std::chrono::seconds(180);

// What a watched start tells its watcher, one byte each, in this order.
enum class StartNote : char {
    Running = 'r',   // the program's own code runs (the loader took it)
    Loaded = 'l',    // its page has loaded: the limit starts
    Answered = 'a',  // its page's first command was answered
    Unjudged = 'u',  // it ends with status 0 or without a display
};

enum class Verdict { Pending, Confirmed, Unjudged, Failed };

// The judge of one watched start, fed its notes and its end in order.
class StartJudge {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    explicit StartJudge(std::chrono::milliseconds limit = kNewBuildAnswerLimit) : limit_(limit) {}

    void note(char note, TimePoint now);
    // The start's end: its notes are all in (the end of their pipe).
    void ended();
    // The verdict by `now`; Failed once the page has been loaded for the
    // limit without an answer.
    Verdict at(TimePoint now) const;
    // When the verdict changes by time alone, if ever.
    std::optional<TimePoint> deadline() const;

private:
    std::chrono::milliseconds limit_;
    std::optional<TimePoint> loaded_;
    Verdict verdict_ = Verdict::Pending;
};

// Reads the notes of a start from `notes` (a pipe's reading end) until a
// verdict; on Failed by time, `on_time_out` runs first (it ends the start).
Verdict watch_start(int notes, std::chrono::milliseconds limit, const std::function<void()>& on_time_out);

// Test hooks: called after each named step.
using StepHook = std::function<void(std::string_view step)>;

// The new build confirmed: the record says so first, then the kept
// program goes (from then on only the new build starts here), then the
// kept module and the old keeper, then the record. While a process of the
// old build runs (update_old_build.hpp) it stops after the mark: the old
// build's files and the record stay for a later start to finish. Steps:
// "marked", "program", "rest".
void confirm_update(const std::filesystem::path& program, const UpdateRecord& record, const StepHook& after = {});

// The new build failed: the record marked and its version recorded as one
// that could not start here (both only when `record_failure`: a stopped
// install is undone the same way, judging nothing), every process of the
// new build but `except` ended, then the kept program renamed back (its
// processes ended once more: a launch in between started the new one), the
// kept module, the new keeper and the record removed. Steps: "marked",
// "recorded", "ended", "program", "module", "keeper".
void roll_back_update(const std::filesystem::path& program, const UpdateRecord& record, bool record_failure,
                      pid_t except, const StepHook& after = {});

// What a start of `own_build` from `program` finds, the lock held: a step
// a kill stopped is finished (a confirmation, a roll-back, an install that
// never put its new program in place).
enum class Settled {
    Nothing,     // no update in progress, or not this build's to watch
    Watch,       // this build is the unconfirmed new one: watch this start
    StartAgain,  // this build was rolled back: the program in place is the old one
};
Settled settle_update(const std::filesystem::path& program, std::string_view own_build, const StepHook& after = {});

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
