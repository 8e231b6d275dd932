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

// The build a keeper's file name carries; empty when it names no keeper.
inline std::string_view keeper_build_of(std::string_view name) {
    return name.starts_with(kKeeperFilePrefix) ? name.substr(kKeeperFilePrefix.size()) : std::string_view{};
}

}  // namespace velquor::platform
