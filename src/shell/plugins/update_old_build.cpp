/*
 * Collects the files the old build runs from, its kept program and its keeper, and asks whether a
 * process other than this one runs either. A file that run_file_of gives nothing for is left out
 * of the question.
 */
#include "shell/plugins/update_old_build.hpp"

#include <unistd.h>

#include <vector>

#include "platform/keeper/keeper_name.hpp"
#include "platform/processes_running.hpp"

namespace velquor::shell::plugins::update_detail {

bool old_build_still_runs(const std::filesystem::path& program, const UpdateRecord& record) {
    std::vector<platform::RunFile> old_build;
    if (const auto file = platform::run_file_of(kept_program(program, record.old_build))) old_build.push_back(*file);
    const std::filesystem::path keeper = program.parent_path() / platform::keeper_file_name(record.old_build);
    if (const auto file = platform::run_file_of(keeper)) old_build.push_back(*file);
    return platform::any_process_running(old_build, ::getpid());
}

}  // namespace velquor::shell::plugins::update_detail
