#pragma once
// Internal to the updater: what each file unpacked from a package must be
// before anything is put in place (update_pair_install.hpp), so that a
// signed package built for another machine or from another version never
// replaces a program that runs.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace velquor::shell::plugins::update_detail {

// A package that can never install here, however often it is tried.
class UnusablePackage : public Error {
public:
    using Error::Error;
};

// What a file of the package is used as.
enum class FileUse { Run, Load };

// Refuses `file` (UnusablePackage, "the update package is not a program for
// this system: <its name> …") unless it is a regular file of one link, a
// 64-bit ELF file of the running program's byte order and processor that can
// be used as `use`; then makes it executable and flushes it to disk.
void ready_package_file(const std::filesystem::path& file, FileUse use);

// Runs `program --version` with no input and no display, and refuses the
// package (UnusablePackage) unless it answers "velquor <version>" within
// `limit`.
void check_program_answers(const std::filesystem::path& program, std::string_view version,
                           std::chrono::milliseconds limit);

}  // namespace velquor::shell::plugins::update_detail
