/*
 * Hands messages to the registry's spdlog logger for a target, which drops those below its level.
 * The free functions look that logger up on each call, while a Logger does so once and keeps it. A
 * kept logger still follows later filter changes, because these set the level on the same object.
 */
#include "util/log/log.hpp"

#include "util/log/registry.hpp"

namespace velquor::log {
namespace {

void write_to(spdlog::logger& logger, Level level, std::string_view message) {
    if (level == Level::Off) return;
    // The plain-text overload: braces in the message are not format fields.
    logger.log(detail::to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace

bool enabled(Level level, std::string_view target) {
    // Off is refused first: it is spdlog's highest level too, so should_log would accept it.
    return level != Level::Off && detail::Registry::instance().logger_for(target)->should_log(detail::to_spdlog(level));
}

void write(Level level, std::string_view target, std::string_view message) {
    write_to(*detail::Registry::instance().logger_for(target), level, message);
}

Logger::Logger(std::string_view target)
    : target_(target), logger_(detail::Registry::instance().logger_for(target)) {}

bool Logger::enabled(Level level) const {
    return level != Level::Off && logger_->should_log(detail::to_spdlog(level));
}

void Logger::write(Level level, std::string_view message) const { write_to(*logger_, level, message); }

}  // namespace velquor::log
