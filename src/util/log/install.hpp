#pragma once
// Where log lines go and which pass. The set-up hook installs the app's
// settings once (app_log_settings.hpp); tests install their own or capture.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/log/level_filter.hpp"

namespace velquor::log {

// One file that never grows past max_bytes: when the next line would pass the
// limit the file is emptied and begun anew; no older file is kept.
struct LogFileSettings {
    std::filesystem::path folder;
    std::string file_name;
    std::uint64_t max_bytes = 0;
};

struct LogSettings {
    LevelFilter filter;
    std::optional<LogFileSettings> file;  // none: lines reach capture sinks only
};

// Replaces the installed sinks and the filter. Creates the log folder. Throws
// velquor::Error when the folder or the file cannot be made; the previous
// sinks and filter then stay.
void install(const LogSettings& settings);

// Removes the installed sinks (capture sinks stay) and sets the filter to off.
void uninstall();

void set_filter(LevelFilter filter);
LevelFilter current_filter();

}  // namespace velquor::log
