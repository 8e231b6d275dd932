#pragma once
// Writing log lines. Each line has a target naming the module it comes from
// ("app_lib::modules::ai_server") and a message that starts with a bracketed
// tag ("[ai] ..."). Whether a line is written is decided by the installed
// filter (see log/install.hpp); nothing is written before install().
// Target strings are a filter contract: log settings and filters name them,
// so a target never changes once it ships. A unit names its own target
// kLogTarget and any other it writes under k<What>LogTarget.
//
//   velquor::log::info("app_lib::modules::ai_server", "[ai] server ready on port {}", port);
//   velquor::log::Logger log("app_lib::modules::ai_runtime");
//   log.error("[ai] no usable manifest key; the assistant cannot be set up");
#include <fmt/core.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/log/level.hpp"

namespace spdlog {
class logger;
}

namespace velquor::log {

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }

// Formatted forms; the text is only built when the line will be written.
template <typename... A>
    requires(sizeof...(A) > 0)
void write(Level level, std::string_view target, fmt::format_string<A...> format, A&&... args) {
    if (enabled(level, target)) write(level, target, std::string_view(fmt::format(format, std::forward<A>(args)...)));
}
template <typename... A>
    requires(sizeof...(A) > 0)
void error(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    write(Level::Error, target, format, std::forward<A>(args)...);
}
template <typename... A>
    requires(sizeof...(A) > 0)
void warn(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    write(Level::Warn, target, format, std::forward<A>(args)...);
}
template <typename... A>
    requires(sizeof...(A) > 0)
void info(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    write(Level::Info, target, format, std::forward<A>(args)...);
}
template <typename... A>
    requires(sizeof...(A) > 0)
void debug(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    write(Level::Debug, target, format, std::forward<A>(args)...);
}
template <typename... A>
    requires(sizeof...(A) > 0)
void trace(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    write(Level::Trace, target, format, std::forward<A>(args)...);
}

// A handle to one target's logger, for modules that log often.
class Logger {
public:
    explicit Logger(std::string_view target);

    const std::string& target() const noexcept { return target_; }
    bool enabled(Level level) const;
    void write(Level level, std::string_view message) const;

    void error(std::string_view message) const { write(Level::Error, message); }
    void warn(std::string_view message) const { write(Level::Warn, message); }
    void info(std::string_view message) const { write(Level::Info, message); }
    void debug(std::string_view message) const { write(Level::Debug, message); }
    void trace(std::string_view message) const { write(Level::Trace, message); }

    template <typename... A>
        requires(sizeof...(A) > 0)
    void write(Level level, fmt::format_string<A...> format, A&&... args) const {
        if (enabled(level)) write(level, std::string_view(fmt::format(format, std::forward<A>(args)...)));
    }
    template <typename... A>
        requires(sizeof...(A) > 0)
    void error(fmt::format_string<A...> format, A&&... args) const {
        write(Level::Error, format, std::forward<A>(args)...);
    }
    template <typename... A>
        requires(sizeof...(A) > 0)
    void warn(fmt::format_string<A...> format, A&&... args) const {
        write(Level::Warn, format, std::forward<A>(args)...);
    }
    template <typename... A>
        requires(sizeof...(A) > 0)
    void info(fmt::format_string<A...> format, A&&... args) const {
        write(Level::Info, format, std::forward<A>(args)...);
    }
    template <typename... A>
        requires(sizeof...(A) > 0)
    void debug(fmt::format_string<A...> format, A&&... args) const {
        write(Level::Debug, format, std::forward<A>(args)...);
    }

private:
    std::string target_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velquor::log
