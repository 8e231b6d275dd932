#pragma once
// Internal to the updater: puts the program, window module and keeper of a
// verified package in place, in the order updater.hpp gives, so that a kill
// at any point leaves a program beside a module and a keeper of its own build.
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/plugins/updater.hpp"

namespace velquor::shell::plugins::update_detail {

// The program's name inside the package.
inline constexpr const char* kPackageProgram = "velquor";

// `version` is the one offered ("1.0.11"). Throws velquor::Error ("the
// update cannot be installed: …") with the old pair in place, and
// UnusablePackage (update_package_checks.hpp) for a package that can never
// install here: one that cannot be unpacked, holds more than 16 entries,
// unpacks to more than max_unpacked_bytes, holds a link or anything but the
// three (a "." folder entry aside: exactly "velquor", the window module and
// "velquor-keeper-<version>-<the running build's kind>", "./" names counting
// as the same), or whose files are not for this system or whose program's
// self-check fails or does not answer `version`. A full disk is no such
// failure, nor another instance's install running in the same folder
// ("… another instance of the app is installing an update in <folder>").
void install_pair(std::span<const std::uint8_t> package, const UpdaterSettings& settings, std::string_view version);

}  // namespace velquor::shell::plugins::update_detail
