#pragma once
// The app's own entries that no page may reach: the one list the path
// guard, the file plug-in's scope and the asset scheme's scope are made
// from. In the data folder, the entries below: a folder protects everything
// below it; a file (a key or a lock) is refused under any other name too (by
// device and inode). A new entry of the app's own state, a lock file
// included, is added here, and every list follows. And the program's folder
// (is_program_entry), whatever the layout.
#include <filesystem>
#include <string_view>

namespace velquor::platform {

enum class ProtectedKind { folder, file };

struct ProtectedEntry {
    std::string_view name;  // directly in the data folder
    ProtectedKind kind;
    // The run-time capability whose fixed text denies it to the file plug-in
    // (added at start on every desktop), or empty when the built-in scope does.
    std::string_view capability;
};

inline constexpr ProtectedEntry kProtectedEntries[] = {
    {".offline_labs.key", ProtectedKind::file, {}},
    {".placement_offline.key", ProtectedKind::file, {}},
    // held while a missing key is made, so two instances never make two
    {".offline_labs.key.lock", ProtectedKind::file, {}},
    {".placement_offline.key.lock", ProtectedKind::file, {}},
    // the store's read-change-write and the toolchain installs, across instances
    {"store.json.lock", ProtectedKind::file, {}},
    {".bundled-compilers.lock", ProtectedKind::file, {}},
    {"kept-programs", ProtectedKind::folder, {}},  // the records of running learner programs
    {"ai", ProtectedKind::folder, "ai-engine"},
    {"placement_offline", ProtectedKind::folder, "placement-offline"},
};

// What the program keeps in its own folder beside its file: a page that
// could write one of them could put a file of its own in the program's
// place at the next start. `prefix` names a family ("velquor-keeper-<build>").
struct ProgramEntry {
    std::string_view name;
    bool prefix;
};

inline constexpr std::string_view kUpdateRecordName = ".velquor-update";
inline constexpr std::string_view kFailedStartRecordName = ".velquor-failed-start";

inline constexpr ProgramEntry kProgramEntries[] = {
    {kUpdateRecordName, true},  // an update's record, its temporary files and unpack folders
    {kFailedStartRecordName, true},
    {"velquor-window.so", true},  // the window module and those kept for a build
    {"velquor-keeper-", true},    // the keeper of each build
};

// True when `path` (absolute, as normalised for the check) is the program's
// folder or lies in it; where the data folder is that folder or lies in it,
// only what lies outside the data folder, and in the folder itself the
// program's own file, the files kept under its name ("velquor.<build>") and
// kProgramEntries. Both folders come normalised as `path` is; an empty
// `program_file` protects nothing.
bool is_program_entry(const std::filesystem::path& path, const std::filesystem::path& program_file,
                      const std::filesystem::path& data_dir);

}  // namespace velquor::platform
