#pragma once
// Internal to the updater: whether the old build of an update still runs
// from its folder. A confirmation leaves the old build's kept program, kept
// module and keeper while it does (a headless door or a window of it started
// before the install starts its keeper, and finds its module, by those
// names); a later start, when nothing of it runs, removes them.
#include <filesystem>

#include "shell/plugins/update_record.hpp"

namespace velquor::shell::plugins::update_detail {

// True while a process of this user other than this one runs the record's
// old program (under its kept name) or its keeper.
bool old_build_still_runs(const std::filesystem::path& program, const UpdateRecord& record);

}  // namespace velquor::shell::plugins::update_detail
