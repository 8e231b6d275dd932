#pragma once
// The folders the app keeps its files in, as one value: resolved from the
// environment for a normal run, or built around a given data folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/run_temp_dir.hpp"

namespace velquor::platform {

// Names the app's data folder.
inline constexpr std::string_view kAppIdentifier = "app.velquor.desk";

struct AppFolders {
    std::filesystem::path data_dir;                     // $XDG_DATA_HOME/app.velquor.desk
    std::filesystem::path log_dir;                      // data_dir/logs
    std::optional<std::filesystem::path> downloads_dir;  // none: the computer has none
    // This user's alone: the app puts this run's own folder here (claimed
    // below); resolve() gives the fixed $TMPDIR/velquor-<uid>, kept for a
    // run whose claim failed, where the checks at first use report it.
    std::filesystem::path temp_dir;
    std::shared_ptr<const RunTempDir> temp_claim;  // keeps temp_dir this run's; none for a fixed one
    // The running program's file, as it was at the start (an update renames
    // another over it): its folder is the program's, which no page may
    // write (protected_entries.hpp). Empty when it is not known.
    std::filesystem::path program_file;

    // $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with the
    // identifier; Downloads and the temp folder as user_dirs.hpp and
    // private_temp_dir say. Throws velquor::Error when there is no home
    // folder to put the data folder in. Creates nothing.
    static AppFolders resolve(const EnvLookup& env);

    // Everything under one root (data "data", logs "data/logs", "Downloads",
    // "tmp"), for runs that must stay away from the user's folders.
    static AppFolders rooted_at(const std::filesystem::path& root);

    // The same folders with another data folder (and its log folder).
    AppFolders with_data_dir(const std::filesystem::path& data_dir) const;

    // Points temp_dir at a fresh folder of this run (RunTempDir::claim).
    // Throws velquor::Error and leaves the folders as they were.
    void claim_run_temp_dir(const EnvLookup& env);
};

// $TMPDIR (when absolute) or /tmp, joined with "velquor-" and the user id: a
// fixed name, for the single-instance socket without a runtime folder and a
// run whose own temp folder could not be made.
std::filesystem::path private_temp_dir(const EnvLookup& env);

}  // namespace velquor::platform
