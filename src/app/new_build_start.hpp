#pragma once
// The starts of a build an update just put in place, until one of them
// confirms it (shell/plugins/update_watch.hpp): the restart of the old build
// watches the new one start, and a window start of a new build that no one
// watches forks its own watcher. A watcher that rolls the update back starts
// the old build again in its place.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/update_watch.hpp"

namespace velquor::app {

// Called before a window start of `build` from `program`. When that build's
// old one is still kept beside it and no one watches, forks: the child goes
// on with the start (nothing is returned), the parent watches it and returns
// the status its process ends with, or starts the old build in its place.
std::optional<int> watch_this_start(const std::filesystem::path& program, std::string_view build,
                                    const std::vector<std::string>& argv,
                                    std::chrono::milliseconds limit = shell::plugins::kNewBuildStartLimit);

// The restart asked for by a run of `own_build`: starts `program` in this
// process's place, or, when an update left `own_build` kept beside a new
// program, starts that one as a child and watches it: returns 0 once it has
// confirmed itself, else puts this build back and starts it again.
int restart_program(const std::filesystem::path& program, const std::vector<std::string>& argv,
                    std::string_view own_build,
                    std::chrono::milliseconds limit = shell::plugins::kNewBuildStartLimit);

// The first answer of a window start of `build`: if an old build is still
// kept beside `program`, this start confirms the new one.
void confirm_this_start(const std::filesystem::path& program, std::string_view build);

}  // namespace velquor::app
