#pragma once
// Inside of the log unit, not for other areas: the one spdlog logger per
// target, the filter that sets their levels, and the hub sink they all write
// to (installed sinks and capture sinks hang off the hub).
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/log/level.hpp"
#include "util/log/level_filter.hpp"

namespace velquor::log::detail {

spdlog::level::level_enum to_spdlog(Level level) noexcept;
Level from_spdlog(spdlog::level::level_enum level) noexcept;

class Registry {
public:
    static Registry& instance();

    std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

    void set_filter(LevelFilter filter);
    LevelFilter filter() const;

    // Swaps the installed sinks for new ones; capture sinks stay.
    void replace_installed_sinks(std::vector<spdlog::sink_ptr> sinks);
    void add_sink(const spdlog::sink_ptr& sink);
    void remove_sink(const spdlog::sink_ptr& sink);

private:
    Registry();

    mutable std::mutex mutex_;
    LevelFilter filter_;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> hub_;
    std::vector<spdlog::sink_ptr> installed_;
};

}  // namespace velquor::log::detail
