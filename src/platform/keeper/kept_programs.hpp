#pragma once
// Learner programs run under a keeper (Command::end_tree_with_child),
// which ends their whole tree with the run and when the app goes away. While
// one runs, its keeper keeps a record file in the folder named here: if the
// keeper itself is killed, the next start of the app ends what is left.
//
//   end_recorded_programs(data_dir / "kept-programs");   // at start-up,
//   record_kept_programs_in(data_dir / "kept-programs"); // then this
//
// The folder must be one that no front-end command can write. Even so, a
// record is acted on only when its program is still the process the keeper
// started: same pid, start time (clock ticks since boot), owner and image.
// A record whose keeper still runs belongs to another instance of the app
// on the same folder and is left alone. Never pid 1, a group id of 1 or less,
// or the app's own process or group.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::platform {

// Creates the folder (0700) and makes every later keeper record there.
// Throws velquor::Error with the system's text when the folder cannot be made.
void record_kept_programs_in(const std::filesystem::path& folder);

// Ends the programs (each with its process group) that the folder's records
// name and that are still the same processes, and removes the records,
// except those of keepers still running. Returns how many processes were
// signalled. A missing folder is nothing to do.
int end_recorded_programs(const std::filesystem::path& folder);

namespace detail {
// The folder keepers record in, "" when none was named.
std::string kept_program_record_folder();

// What a keeper writes (src/platform/keeper/program/keeper_tree.hpp), named after its pid:
// "<keeper start> <pid> <pid start> <program image>\n".
struct KeptRecord {
    pid_t keeper = 0;
    std::uint64_t keeper_started = 0;
    pid_t program = 0;
    std::uint64_t program_started = 0;
    std::string image;
};
// Nothing for a record of another form, one cut short, or one that names
// pid 1 or less (the system's first process, or every process).
std::optional<KeptRecord> parse_kept_record(std::string_view name, std::string_view text);

// Where end_recorded_programs sends its signals; a test can watch them.
class RecordSignals {
public:
    virtual ~RecordSignals() = default;
    // SIGKILL to a process group.
    virtual void kill_group(pid_t pgid) = 0;
    // SIGKILL through a pidfd of the process; true when sent.
    virtual bool kill_process(int pidfd, pid_t pid) = 0;
};
int end_recorded_programs(const std::filesystem::path& folder, RecordSignals& signals);
}  // namespace detail

}  // namespace velquor::platform
