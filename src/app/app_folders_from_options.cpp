/*
 * Resolves the folders from the environment and swaps in the given data folder, or, when that
 * throws and a data folder was given, builds a smaller set around it.
 */
#include "app/app_folders_from_options.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "platform/app_folders.hpp"
#include "util/error.hpp"

namespace velquor::app {
namespace {

// A run whose own temp folder cannot be made keeps the fixed one; the
// commands that need it say why it fails.
void claim_temp_dir(platform::AppFolders& folders, const platform::EnvLookup& env) {
    try {
        // Caught here so that a temp folder that cannot be claimed does not reach the catch in
        // folders_from_options and pass for folders that cannot be resolved.
        folders.claim_run_temp_dir(env);
    } catch (const Error& e) {
        std::fprintf(stderr, "velquor: %s\n", e.full_text().c_str());
    }
}

}  // namespace

void folders_from_options(const std::optional<std::filesystem::path>& data_dir, const platform::EnvLookup& env,
                          shell::AppHandle::Parts& parts) {
    try {
        platform::AppFolders folders = platform::AppFolders::resolve(env);
        if (data_dir) folders = folders.with_data_dir(*data_dir);
        claim_temp_dir(folders, env);
        parts.folders = std::make_shared<platform::AppFolders>(std::move(folders));
    } catch (...) {
        if (!data_dir) {
            parts.folders_error = std::current_exception();
            return;
        }
        // Starts from a fresh record, since the throw left none to reuse: a data_dir of /srv/v
        // puts the logs in /srv/v/logs.
        platform::AppFolders folders;
        folders.data_dir = *data_dir;
        folders.log_dir = *data_dir / "logs";
        folders.temp_dir = platform::private_temp_dir(env);
        claim_temp_dir(folders, env);
        parts.folders = std::make_shared<platform::AppFolders>(std::move(folders));
    }
}

}  // namespace velquor::app
