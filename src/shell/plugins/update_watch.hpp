#pragma once
// The second phase of an update: the running build's program, window module
// and keeper stay beside the new ones, under names of their build and named
// by the update's record (update_record.hpp), until a window start of the
// new build has had its page's first command answered. The new build has a
// few tries (kNewBuildStartTries, kept with the record) to come up; each
// window start of it takes one as it begins, and is judged:
//   confirmed   its page answered: the old build's files go
//   try spent   it ended, or was ended, before its page answered (a close,
//               a log-out, a lost display, a kill from outside): the next
//               start tries again; the one after the last try puts the old
//               build back before it shows anything
//   unjudged    it handed over to a running window or could not open its
//               display: nothing of the build was tried, the try goes back
//   failed      a fault of its own: a crash, the loader refusing the
//               program, a failure status of its own code, a page not
//               loaded within a bound of the start, or loaded and not
//               answering within a bound of its load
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
// How long a start may take to load its page at all, from the watch's
// start: the slowest good start measured (39 s to its first answer) has
// well under half of it; a window module whose start never returns (a web
// process, a sandbox or a desktop service that never answers) is ended
// within minutes, and the old build comes back.
inline constexpr std::chrono::milliseconds kNewBuildLoadLimit = std::chrono::seconds(180);

struct StartLimits {
    std::chrono::milliseconds load = kNewBuildLoadLimit;      // from the start to the page's load
    std::chrono::milliseconds answer = kNewBuildAnswerLimit;  // from the load to the first answer
};

// What a watched start tells its watcher, one byte each, in this order.
enum class StartNote : char {
    Running = 'r',   // the program's own code runs (the loader took it)
    Loaded = 'l',    // its page has loaded: the answer's bound starts
    Answered = 'a',  // its page's first command was answered
    Unjudged = 'u',  // it tried nothing of the build: a hand-over, no display
    Failed = 'f',    // it ends by a fault of its own: a crash, a failure status
};

enum class Verdict { Pending, Confirmed, Unjudged, TrySpent, Failed };

// The judge of one watched start, fed its notes and its end in order.
class StartJudge {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    explicit StartJudge(TimePoint started, StartLimits limits = {}) : started_(started), limits_(limits) {}

    void note(char note, TimePoint now);
    // The start's end: its notes are all in (the end of their pipe).
    void ended();
    // The verdict by `now`; Failed once the start has gone the load's bound
    // without its page, or the answer's bound from the load without an
    // answer.
    Verdict at(TimePoint now) const;
    // When the verdict changes by time alone, if ever.
    std::optional<TimePoint> deadline() const;

private:
    TimePoint started_;
    StartLimits limits_;
    bool running_ = false;
    bool fault_noted_ = false;
    bool loaded_ = false;
    TimePoint loaded_at_{};
    Verdict verdict_ = Verdict::Pending;
};

// Reads the notes of a start from `notes` (a pipe's reading end) until a
// verdict, its bounds running from the call; on Failed by time,
// `on_time_out` runs first (it ends the start).
Verdict watch_start(int notes, StartLimits limits, const std::function<void()>& on_time_out);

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
// never put its new program in place). A start of the unconfirmed new build
// takes one of its tries, recorded before it shows anything, so that a kill
// of everything it started still costs it; when none is left, the old build
// is put back instead.
enum class Settled {
    Nothing,     // no update in progress, or not this build's to watch
    Watch,       // this build is the unconfirmed new one, a try taken: watch this start
    StartAgain,  // this build was rolled back: the program in place is the old one
};
Settled settle_update(const std::filesystem::path& program, std::string_view own_build, const StepHook& after = {});

// A watched start that tried nothing of the build gives its try back.
void give_start_try_back(const std::filesystem::path& program, const UpdateRecord& record);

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
