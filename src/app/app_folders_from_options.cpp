#include "app/app_folders_from_options.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "platform/app_folders.hpp"

namespace velquor::app {

void folders_from_options(const std::optional<std::filesystem::path>& data_dir, const platform::EnvLookup& env,
                          shell::AppHandle::Parts& parts) {
    try {
        platform::AppFolders folders = platform::AppFolders::resolve(env);
        if (data_dir) folders = folders.with_data_dir(*data_dir);
        parts.folders = std::make_shared<platform::AppFolders>(std::move(folders));
    } catch (...) {
        if (!data_dir) {
            parts.folders_error = std::current_exception();
            return;
        }
        platform::AppFolders folders;
        folders.data_dir = *data_dir;
        folders.log_dir = *data_dir / "logs";
        folders.temp_dir = platform::private_temp_dir(env);
        parts.folders = std::make_shared<platform::AppFolders>(std::move(folders));
    }
}

}  // namespace velquor::app
