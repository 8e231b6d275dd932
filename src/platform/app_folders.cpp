/*
 * Builds the set of folder paths, either from environment variables or under a given root, and
 * lets a run swap its temp folder for a claimed one. The log folder is derived from the data
 * folder by one helper wherever a data folder is set, so the two stay in step. The claim has to
 * follow the building of the paths, since it overwrites temp_dir.
 */
#include "platform/app_folders.hpp"

#include <unistd.h>

#include <string>

#include "platform/running_program.hpp"
#include "platform/user_dirs.hpp"
#include "util/error.hpp"

namespace velquor::platform {
namespace {

std::filesystem::path log_dir_of(const std::filesystem::path& data_dir) { return data_dir / "logs"; }

}  // namespace

std::filesystem::path private_temp_dir(const EnvLookup& env) {
    const auto base = absolute_path_var(env, "TMPDIR").value_or("/tmp");
    return base / ("velquor-" + std::to_string(::geteuid()));
}

AppFolders AppFolders::resolve(const EnvLookup& env) {
    std::filesystem::path data_home;
    if (auto xdg = absolute_path_var(env, "XDG_DATA_HOME")) {
        data_home = *xdg;
    } else if (auto home = home_dir(env)) {
        data_home = *home / ".local" / "share";
    } else {
        throw Error("could not find the app data folder: neither XDG_DATA_HOME nor HOME names an absolute folder");
    }
    AppFolders folders;
    folders.data_dir = data_home / kAppIdentifier;
    folders.log_dir = log_dir_of(folders.data_dir);
    folders.downloads_dir = platform::downloads_dir(env);
    folders.temp_dir = private_temp_dir(env);
    folders.program_file = running_program_path().value_or(std::filesystem::path());
    return folders;
}

AppFolders AppFolders::rooted_at(const std::filesystem::path& root) {
    AppFolders folders;
    folders.data_dir = root / "data";
    folders.log_dir = log_dir_of(folders.data_dir);
    folders.downloads_dir = root / "Downloads";
    folders.temp_dir = root / "tmp";
    folders.program_file = running_program_path().value_or(std::filesystem::path());
    return folders;
}

void AppFolders::claim_run_temp_dir(const EnvLookup& env) {
    // The claim comes first, so a throw from it leaves both members untouched. The path is read
    // before the move, which empties `claim`.
    auto claim = RunTempDir::claim(env);
    temp_dir = claim->path();
    temp_claim = std::move(claim);
}

AppFolders AppFolders::with_data_dir(const std::filesystem::path& data_dir) const {
    // The copy shares temp_claim, so the run's temp folder stays claimed while either value lives.
    AppFolders folders = *this;
    folders.data_dir = data_dir;
    folders.log_dir = log_dir_of(data_dir);
    return folders;
}

}  // namespace velquor::platform
