// The start-up removal of a killed store write's temporary file, with another
// instance on the same folder in the middle of a write.
#include "modules/platform_utils/store_temp_cleanup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "fixtures/temp_dir.hpp"
#include "modules/platform_utils/kv_store.hpp"
#include "platform/file_lock.hpp"

namespace {

using namespace velquor;
namespace fs = std::filesystem;
namespace vt = velquor::testing;
namespace pu = velquor::platform_utils;

// The other instance holds the store's lock while its temporary file waits
// for its rename (older than this start, as a write's file may be). The
// removal waits for the write to end instead of taking the file from under
// it.
TEST(StoreTempCleanup, WaitsForAWriteOfAnotherInstanceInFlight) {
    vt::TempDir data;
    const fs::path temp = data / "store.0123456789abcdef0123456789abcdef.tmp";
    vt::write_file(temp, R"({"k":1})");
    fs::last_write_time(temp, fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::optional<platform::FileLock> writing =
        platform::FileLock::hold(platform::lock_file_beside(pu::store_path(data.path())));

    std::future<int> removed =
        std::async(std::launch::async, [&] { return pu::remove_stale_store_temp_files(data.path()); });
    // Time for a removal that does not wait to take the file (a bound on
    // a fault's chance to show, never on the passing path).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (fs::exists(temp) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(temp)) << "removed while the write was under way";
    fs::rename(temp, pu::store_path(data.path()));  // the write ends
    writing.reset();
    EXPECT_EQ(removed.get(), 0);
    EXPECT_EQ(vt::read_file(pu::store_path(data.path())), R"({"k":1})");

    vt::write_file(temp, "{}");
    fs::last_write_time(temp, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(pu::remove_stale_store_temp_files(data.path()), 1) << "no write under way";
    EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
