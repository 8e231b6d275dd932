#include "util/log/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "util/error.hpp"
#include "util/log/registry.hpp"

namespace velquor::log {
namespace {

constexpr const char* kFilePattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

spdlog::sink_ptr make_file_sink(const LogFileSettings& file) {
    // The log says what the assistant was asked and did: this user's alone.
    std::error_code ec;
    if (file.folder.has_parent_path()) std::filesystem::create_directories(file.folder.parent_path(), ec);
    if (!ec && ::mkdir(file.folder.c_str(), 0700) != 0 && errno != EEXIST) ec = std::error_code(errno, std::generic_category());
    if (ec) {
        throw Error("could not create the log folder " + file.folder.string(),
                    std::make_exception_ptr(std::system_error(ec)));
    }
    if (file.max_bytes == 0) throw Error("the log file's size limit must be above 0");
    const auto path = file.folder / file.file_name;
    try {
        // spdlog opens the file without O_CLOEXEC; child processes must not
        // inherit (and so be able to write) the app's log.
        spdlog::file_event_handlers handlers;
        handlers.after_open = [](const spdlog::filename_t&, std::FILE* f) {
            ::fcntl(::fileno(f), F_SETFD, ::fcntl(::fileno(f), F_GETFD) | FD_CLOEXEC);
            ::fchmod(::fileno(f), 0600);
        };
        // No numbered copies: at the limit the one file is truncated and begun anew.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), file.max_bytes, 0, false,
                                                                           handlers);
        sink->set_pattern(kFilePattern);
        return sink;
    } catch (...) {
        throw Error("could not open the log file " + path.string(), std::current_exception());
    }
}

}  // namespace

void install(const LogSettings& settings) {
    std::vector<spdlog::sink_ptr> sinks;
    if (settings.file) sinks.push_back(make_file_sink(*settings.file));
    auto& registry = detail::Registry::instance();
    registry.replace_installed_sinks(std::move(sinks));
    registry.set_filter(settings.filter);
}

void uninstall() {
    auto& registry = detail::Registry::instance();
    registry.replace_installed_sinks({});
    registry.set_filter(LevelFilter(Level::Off));
}

void set_filter(LevelFilter filter) { detail::Registry::instance().set_filter(std::move(filter)); }

LevelFilter current_filter() { return detail::Registry::instance().filter(); }

}  // namespace velquor::log
