/*
 * Builds the settings the app logs with: a filter that starts at off and lets Info and above
 * through for the listed targets, plus one size-limited file.
 */
#include "util/log/app_log_settings.hpp"

#include <string>

namespace velquor::log {

LevelFilter app_log_filter() {
    LevelFilter filter(Level::Off);
    for (auto target : kAppInfoTargets) filter.set(std::string(target), Level::Info);
    return filter;
}

LogSettings app_log_settings(const std::filesystem::path& log_folder) {
    return LogSettings{
        .filter = app_log_filter(),
        .file = LogFileSettings{.folder = log_folder, .file_name = std::string(kAppLogFileName), .max_bytes = kAppLogMaxBytes},
    };
}

}  // namespace velquor::log
