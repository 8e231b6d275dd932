/*
 * Builds a layout from a set of keys and a hash key, then replays the lookup: hash the key,
 * combine the hash with the displacements, and get a slot. The replay must use the hash key the
 * layout was built with, or the slots no longer agree.
 */
#include "perfect_hash_layout.hpp"

#include <gtest/gtest.h>

#include <set>

#include "config/asset_key_hash.hpp"

namespace velquor::asset_table {
namespace {

std::vector<std::string> keys(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("/assets/images/" + std::to_string(i) + " (copy).webp");
    return out;
}

TEST(PerfectHash, EveryKeyGetsItsOwnSlotInOneProbe) {
    for (std::size_t n : {1u, 2u, 5u, 6u, 163u, 2979u}) {
        SCOPED_TRACE(n);
        auto k = keys(n);
        std::optional<PerfectHashLayout> layout;
        std::uint64_t hash_key = 1;
        for (; !layout && hash_key < 10; ++hash_key) layout = layout_perfect_hash(k, hash_key);
        ASSERT_TRUE(layout.has_value());
        // The loop's increment also runs after the try that succeeded, so a layout found with 1
        // leaves hash_key at 2; step back before hashing again.
        --hash_key;
        // One displacement per five keys, rounded up: 5 keys give 1, 6 give 2 and 2979 give 596.
        EXPECT_EQ(layout->displacements.size(), (n + 4) / 5);
        std::set<std::uint32_t> slots;
        for (std::size_t i = 0; i < n; ++i) {
            auto h = config::hash_asset_key(hash_key, k[i]);
            auto slot = config::perfect_hash_slot(h, layout->displacements, static_cast<std::uint32_t>(n));
            EXPECT_EQ(slot, layout->slot_of[i]);
            slots.insert(slot);
        }
        // With n distinct slots nothing collided.
        EXPECT_EQ(slots.size(), n);
    }
}

TEST(PerfectHash, HashDependsOnTheKeyAndEveryByte) {
    auto a = config::hash_asset_key(7, "/index.html");
    auto b = config::hash_asset_key(7, "/index.htmL");
    auto c = config::hash_asset_key(8, "/index.html");
    EXPECT_FALSE(a.f1 == b.f1 && a.f2 == b.f2 && a.g == b.g);
    EXPECT_FALSE(a.f1 == c.f1 && a.f2 == c.f2 && a.g == c.g);
    auto again = config::hash_asset_key(7, "/index.html");
    EXPECT_TRUE(a.f1 == again.f1 && a.f2 == again.f2 && a.g == again.g);
}

TEST(PerfectHash, NoKeysNoLayout) {
    auto layout = layout_perfect_hash({}, 1);
    ASSERT_TRUE(layout.has_value());
    EXPECT_TRUE(layout->displacements.empty());
}

}  // namespace
}  // namespace velquor::asset_table
