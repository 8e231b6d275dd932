#pragma once
// Internal to the updater: what each file unpacked from a package must be
// before anything is put in place (update_pair_install.hpp), so that a
// signed package built for another machine or from another version never
// replaces a program that runs.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace velquor::shell::plugins::update_detail {

// A package that can never install here, however often it is tried.
class UnusablePackage : public Error {
public:
    using Error::Error;
};

// A fresh folder "<prefix>XXXXXX" in `parent`, gone with everything in it
// when dropped, and locked (flock) while it lives: a clean-up of folders
// that stopped installs left passes over it (remove_unless_live). Throws
// velquor::Error ("the update cannot be installed: cannot write in the
// folder <parent> (…)") when it cannot be made.
class InstallFolder {
public:
    InstallFolder(const std::filesystem::path& parent, std::string_view prefix);
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;
    ~InstallFolder();
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& parent() const { return parent_; }

private:
    std::filesystem::path parent_;
    std::filesystem::path path_;
    UniqueFd lock_;
};

// Removes the InstallFolder at `folder`, unless a live install (another
// process) holds it: then it stays and true is returned. It is removed
// under its lock, so the install that made it cannot take it meanwhile.
bool remove_unless_live(const std::filesystem::path& folder);

// Whom an install's failure is owed to, by the system's error: this machine
// at this moment (its disk, its limits, its folder's rights; the verified
// package stays for another try), or the package (refused for good).
enum class FailureOf { Machine, Package };
// An error while the package is unpacked into the program's folder.
FailureOf unpack_failure_of(int err);
// An error starting the unpacked program for its self-check: a file still
// open for writing elsewhere, or the machine out of processes, descriptors
// or memory, is the moment's.
FailureOf start_failure_of(int err);

// What a file of the package is used as.
enum class FileUse { Run, Load };

// Refuses `file` (UnusablePackage, "the update package is not a program for
// this system: <its name> …") unless it is a regular file of one link, a
// 64-bit ELF file of the running program's byte order and processor that can
// be used as `use`; then makes it executable and flushes it to disk.
void ready_package_file(const std::filesystem::path& file, FileUse use);

// Runs `program --self-check` (app/self_check.hpp) and refuses the package
// (UnusablePackage) unless the check passes and answers "velquor <version>"
// within `limit`. It runs contained: under the running app's keeper, which
// ends everything it started when it ends or the app does, however they end;
// with no input and no display, in a fresh folder of its own made in
// `scratch` (its working folder, with its HOME and TMPDIR), and an
// environment of only those and what loads the program (PATH,
// LD_LIBRARY_PATH, the sanitizers' options). The folder goes afterwards.
// When it cannot be made, the failure names `shown`, the folder holding
// `scratch` that the user knows.
void check_build_runs_here(const std::filesystem::path& program, std::string_view version,
                           std::chrono::milliseconds limit, const std::filesystem::path& scratch,
                           const std::filesystem::path& shown);

}  // namespace velquor::shell::plugins::update_detail
