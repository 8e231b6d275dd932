#include "modules/platform_utils/store_temp_cleanup.hpp"

#include "platform/process_start_time.hpp"
#include "util/atomic_file.hpp"

namespace velquor::platform_utils {

// Every store write holds its temporary file's lock until the rename, so
// the store's own lock is not needed here: a start never waits for another
// instance's write.
int remove_stale_store_temp_files(const std::filesystem::path& data_dir) {
    return velquor::remove_stale_atomic_temp_files(data_dir, "store", platform::process_start_time());
}

int remove_stale_atomic_temp_files(const std::filesystem::path& dir) {
    return velquor::remove_stale_atomic_temp_files(dir, {}, platform::process_start_time());
}

}  // namespace velquor::platform_utils
