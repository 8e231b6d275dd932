/*
 * Turns a level into its fixed upper-case name; a value outside the enum, such as one from a cast,
 * reads as OFF.
 */
#include "util/log/level.hpp"

namespace velquor::log {

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
        case Level::Off: return "OFF";
    }
    return "OFF";
}

}  // namespace velquor::log
