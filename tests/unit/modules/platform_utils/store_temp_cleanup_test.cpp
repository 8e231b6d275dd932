// The start-up removal of a killed store write's temporary file, with another
// instance on the same folder in the middle of a write.
#include "modules/platform_utils/store_temp_cleanup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "fixtures/temp_dir.hpp"
#include "modules/platform_utils/kv_store.hpp"
#include "platform/file_lock.hpp"
#include "util/writer_lock.hpp"

namespace {

using namespace velquor;
namespace fs = std::filesystem;
namespace vt = velquor::testing;
namespace pu = velquor::platform_utils;

// The other instance holds the store's lock and its temporary file's lock
// while the file waits for its rename (older than this start, as a write's
// file may be). The removal leaves that file, takes one nobody holds, and
// never waits for the store's lock: a start goes on whatever the other
// instance does.
TEST(StoreTempCleanup, LeavesAWriteOfAnotherInstanceInFlightWithoutWaiting) {
    vt::TempDir data;
    const fs::path writing = data / "store.0123456789abcdef0123456789abcdef.tmp";
    const fs::path killed = data / "store.fedcba9876543210fedcba9876543210.tmp";
    std::optional<UniqueFd> writer(create_locked_file(writing));
    ASSERT_TRUE(*writer);
    vt::write_file(killed, "{}");
    for (const fs::path& p : {writing, killed})
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::optional<platform::FileLock> store_lock =
        platform::FileLock::hold(platform::lock_file_beside(pu::store_path(data.path())));

    std::future<int> removed =
        std::async(std::launch::async, [&] { return pu::remove_stale_store_temp_files(data.path()); });
    if (removed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        store_lock.reset();  // lets it end
        FAIL() << "waited for the store's lock";
    }
    EXPECT_EQ(removed.get(), 1);
    EXPECT_TRUE(fs::exists(writing)) << "removed while its write was under way";
    EXPECT_FALSE(fs::exists(killed));

    writer.reset();  // that writer was killed too
    EXPECT_EQ(pu::remove_stale_store_temp_files(data.path()), 1);
    EXPECT_FALSE(fs::exists(writing));
}

}  // namespace
