#pragma once
// The app's own entries in its data folder that no page may reach: the one
// list the path guard, the file plug-in's scope and the asset scheme's scope
// are made from. A folder protects everything below it; a file (a key or a
// lock) is refused under any other name too (by device and inode). A new
// entry of the app's own state, a lock file included, is added here, and
// every list follows.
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

}  // namespace velquor::platform
