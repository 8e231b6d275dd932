#pragma once
// Learner programs run under a keeper (Command::end_tree_with_child),
// which ends their whole tree with the run and when the app goes away. While
// one runs, its keeper keeps a record file in the folder named here: if the
// keeper itself is killed, the next start of the app ends what is left.
//
//   end_recorded_programs(data_dir / "running-programs");   // at start-up,
//   record_kept_programs_in(data_dir / "running-programs"); // then this
//
// A record names the keeper and its program by pid and start time (clock
// ticks since boot), so a process that merely reuses a pid is never hit.
#include <filesystem>
#include <string>

namespace velquor::platform {

// Creates the folder (0700) and makes every later keeper record there.
// Throws velquor::Error with the system's text when the folder cannot be made.
void record_kept_programs_in(const std::filesystem::path& folder);

// Ends the keepers and programs that the folder's records name and that are
// still the same processes (a program's process group with it), and removes
// the records. Returns how many processes were signalled. A missing folder
// is nothing to do.
int end_recorded_programs(const std::filesystem::path& folder);

namespace detail {
// The folder keepers record in, "" when none was named.
std::string kept_program_record_folder();
}  // namespace detail

}  // namespace velquor::platform
