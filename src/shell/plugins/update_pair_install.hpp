#pragma once
// Internal to the updater: puts the program, window module and keeper of a
// verified package in place, in the order updater.hpp gives, so that a kill
// at any point leaves a program beside a module and a keeper of its own build.
#include <cstdint>
#include <functional>
#include <span>

#include "shell/plugins/updater.hpp"

namespace velquor::shell::plugins::update_detail {

// The program's name inside the package.
inline constexpr const char* kPackageProgram = "velquor";

// Throws velquor::Error ("the update cannot be installed: …", "the update
// package is not a program for this system") with the old pair in place.
// A package that cannot be unpacked or does not hold the three (a "." folder
// entry aside: exactly "velquor", the window module and one
// "velquor-keeper-<build>", "./" names counting as the same) calls
// on_unusable_package first; it never installs, however often it is tried.
void install_pair(std::span<const std::uint8_t> package, const UpdaterSettings& settings,
                  const std::function<void()>& on_unusable_package = {});

}  // namespace velquor::shell::plugins::update_detail
