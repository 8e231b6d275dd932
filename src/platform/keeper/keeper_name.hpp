#pragma once
// The keeper's file name carries its build: a program and its keeper speak a
// command line of their build's own, so an update puts the new build's
// keeper beside the running one (shell/plugins/updater.hpp) and each program
// starts the keeper of its own build.
#include <string>
#include <string_view>

namespace velquor::platform {

inline constexpr std::string_view kKeeperFilePrefix = "velquor-keeper-";

// "velquor-keeper-<build>".
inline std::string keeper_file_name(std::string_view build) {
    return std::string(kKeeperFilePrefix) + std::string(build);
}

// The kind of a build, "<version>-<kind>": "Release" of "1.0.11-Release",
// "Debug-sanitize" of "1.0.11-Debug-sanitize"; empty when it names none.
inline std::string_view build_kind_of(std::string_view build) {
    const std::size_t dash = build.find('-');
    return dash == std::string_view::npos ? std::string_view{} : build.substr(dash + 1);
}

// The build a keeper's file name carries; empty when it names no keeper.
inline std::string_view keeper_build_of(std::string_view name) {
    return name.starts_with(kKeeperFilePrefix) ? name.substr(kKeeperFilePrefix.size()) : std::string_view{};
}

}  // namespace velquor::platform
