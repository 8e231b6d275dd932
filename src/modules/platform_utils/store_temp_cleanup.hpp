#pragma once
// A store change killed between writing its temporary file and the rename
// leaves "store.<32 hex>.tmp" beside store.json. Those last changed before
// this process started and no longer held by their writer (an instance on
// the same folder still writing holds its file's lock) are removed at
// start-up without waiting for anyone; nothing else in the folder is
// touched.
#include <filesystem>

namespace velquor::platform_utils {

// Returns how many files were removed; a missing folder removes none.
int remove_stale_store_temp_files(const std::filesystem::path& data_dir);

// The same for any file written atomically in `dir` ("<name>.<32 hex>.tmp"
// for <name>.<ext>), as the cache folder's entries are.
int remove_stale_atomic_temp_files(const std::filesystem::path& dir);

}  // namespace velquor::platform_utils
