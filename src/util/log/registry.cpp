/*
 * Gives each target one spdlog logger, made on first request and kept, with all of them writing to
 * a shared hub. The filter is not asked for each line: it is turned into a level on each logger,
 * when the logger is made and again when the filter changes. One mutex guards the filter, the
 * logger map and the list of installed sinks.
 */
#include "util/log/registry.hpp"

#include <algorithm>

namespace velquor::log::detail {

spdlog::level::level_enum to_spdlog(Level level) noexcept {
    switch (level) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
        case Level::Off: return spdlog::level::off;
    }
    return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum level) noexcept {
    switch (level) {
        case spdlog::level::trace: return Level::Trace;
        case spdlog::level::debug: return Level::Debug;
        case spdlog::level::info: return Level::Info;
        case spdlog::level::warn: return Level::Warn;
        // Critical has no level of its own here and counts as Error.
        case spdlog::level::err:
        case spdlog::level::critical: return Level::Error;
        default: return Level::Off;
    }
}

Registry& Registry::instance() {
    // Never destroyed: lines may still be written while statics go away.
    static Registry* registry = new Registry();
    return *registry;
}

Registry::Registry() : hub_(std::make_shared<spdlog::sinks::dist_sink_mt>()) {}

std::shared_ptr<spdlog::logger> Registry::logger_for(std::string_view target) {
    std::lock_guard lock(mutex_);
    // Lookup and creation share one lock, so two threads asking for a new target get the same
    // logger.
    if (auto it = loggers_.find(target); it != loggers_.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), hub_);
    logger->set_level(to_spdlog(filter_.level_for(target)));
    // Every line reaches the file at once; the volume is small and a crash
    // must not eat the lines that explain it.
    logger->flush_on(spdlog::level::trace);
    loggers_.emplace(std::string(target), logger);
    return logger;
}

void Registry::set_filter(LevelFilter filter) {
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
    // Existing loggers are changed in place, so handles already given out follow the new filter.
    // With "a" at Info as the only entry, the logger for "a::b" goes to info and drops debug
    // lines.
    for (auto& [target, logger] : loggers_) logger->set_level(to_spdlog(filter_.level_for(target)));
}

LevelFilter Registry::filter() const {
    std::lock_guard lock(mutex_);
    return filter_;
}

void Registry::replace_installed_sinks(std::vector<spdlog::sink_ptr> sinks) {
    std::lock_guard lock(mutex_);
    // Only sinks remembered in installed_ leave the hub, which is how those added through add_sink
    // survive.
    for (const auto& s : installed_) hub_->remove_sink(s);
    installed_ = std::move(sinks);
    for (const auto& s : installed_) hub_->add_sink(s);
}

// Needs no mutex_: the hub has a lock of its own, and installed_ is not touched.
void Registry::add_sink(const spdlog::sink_ptr& sink) { hub_->add_sink(sink); }

void Registry::remove_sink(const spdlog::sink_ptr& sink) { hub_->remove_sink(sink); }

}  // namespace velquor::log::detail
