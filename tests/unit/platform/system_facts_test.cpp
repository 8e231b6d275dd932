/*
 * Probes the machine the tests run on, so the expectations are bounds and yes-or-no answers, not
 * exact figures.
 */
#include "platform/system_facts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures/temp_dir.hpp"

TEST(SystemFacts, MemoryAndCoresOfThisMachine) {
    const auto facts = velquor::platform::probe_memory_and_cores();
    EXPECT_GT(facts.total_memory_mb, 0u);
    EXPECT_GE(facts.logical_cores, 1u);
    // The configured count is an upper bound: processors that are offline still count in it.
    EXPECT_LE(facts.logical_cores, static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_CONF)));
}

TEST(SystemFacts, FreeSpace) {
    velquor::testing::TempDir dir;
    const auto free = velquor::platform::free_space_bytes(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    // A missing folder gives no value, which a caller can tell from a full disk's 0.
    EXPECT_EQ(velquor::platform::free_space_bytes(dir / "missing" / "deeper"), std::nullopt);
}

TEST(SystemFacts, LibraryLoading) {
    EXPECT_TRUE(velquor::platform::shared_library_loadable("libc.so.6"));
    EXPECT_FALSE(velquor::platform::shared_library_loadable("libvelquor-no-such-library.so.1"));
}
