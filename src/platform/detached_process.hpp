#pragma once
// A helper the app starts and nobody waits for, and the exec of a program
// in this very process: the two ways an update's start hands itself on.
//
//   platform::start_detached(self, {self, "--helper", …}, env, {{notes, 3}});
//   platform::run_in_place(program, argv, env);  // never returns
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velquor::platform {

// A descriptor of this process given to the helper as `number`.
struct DescriptorAt {
    int fd;
    int number;
};

// Starts `program` with `args` and the environment `env` as a grandchild in
// a session of its own, so that it outlives this process, a terminal's
// Ctrl+C and this process's group, and is nobody's zombie; it has
// `descriptors` at the numbers asked for (3 and up, every other descriptor
// closed on exec as always here) and the quit signals open whatever this
// process holds back. False when it could not be started. Safe in a process
// with threads: between fork and exec only calls that are safe there.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::vector<DescriptorAt>& descriptors);

// Runs `program` with `args` (its own path when empty) and `env` in this
// process. When the exec fails: "velquor: could not restart: <reason>" on
// standard error and status 1.
[[noreturn]] void run_in_place(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env);

// This process's id, as a helper is told it.
pid_t this_process() noexcept;

// This process's environment, one "NAME=value" an entry, without the
// variables named in `without`.
std::vector<std::string> environment_without(const std::vector<std::string>& without);

}  // namespace velquor::platform
