#pragma once
// Internal to the updater: puts the program and window module of a verified
// package in place as a pair, in the order updater.hpp gives, so that a kill
// at any point leaves a program beside a module of its own build.
#include <cstdint>
#include <functional>
#include <span>

#include "shell/plugins/updater.hpp"

namespace velquor::shell::plugins::update_detail {

// The names of the pair inside the package.
inline constexpr const char* kPackageProgram = "velquor";

// Throws velquor::Error ("the update cannot be installed: …", "the update
// package is not a program for this system") with the old pair in place.
// A package that cannot be unpacked or does not hold the pair (a "." folder
// entry aside: exactly "velquor" and the window module, "./" names counting
// as the same) calls on_unusable_package first; it never installs, however
// often it is tried.
void install_pair(std::span<const std::uint8_t> package, const UpdaterSettings& settings,
                  const std::function<void()>& on_unusable_package = {});

}  // namespace velquor::shell::plugins::update_detail
