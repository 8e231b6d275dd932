// A large item is opened in a buffer whose room goes back when it is
// released: nothing of the learner's value may stay behind in the next
// large buffer, whether the item opened or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/error_of.hpp"
#include "modules/offline_vault/vault_record.hpp"
#include "unit/modules/offline_vault/vault_test_support.hpp"
#include "util/byte_buffer.hpp"

namespace velquor::offline_vault {
namespace {

using namespace vault_test;

constexpr std::string_view kMarker = "secret-answer-42";

std::string marked_value() {
    std::string value;
    while (value.size() < (3u << 20)) value += kMarker;
    return value;
}

// The block an item of this size was opened in, as the next large buffer
// of about its size gets it.
bool next_block_holds_marker(std::size_t item_bytes) {
    ByteBuffer next;
    resize_for_overwrite(next, item_bytes);
    return std::search(next.begin(), next.end(), kMarker.begin(), kMarker.end()) != next.end();
}

TEST_F(VaultTest, NoValueStaysInTheReusedBuffer) {
    const std::string value = marked_value();
    vault_put(*vault, 7, "notes", "big", value);
    const std::size_t text_bytes = value.size() + 4 + 3;

    ASSERT_EQ(vault_get(*vault, 7, "notes", "big"), value);
    EXPECT_FALSE(next_block_holds_marker(text_bytes)) << "after a good read";

    // A changed tag is found only after the whole text was decrypted.
    const auto item = dir / "placement_offline" / "vault" / "7" / "notes" / vault_item_file_name("notes", "big");
    {
        std::fstream f(item, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(-1, std::ios::end);
        const char last = static_cast<char>(f.get());
        f.seekp(-1, std::ios::end);
        f.put(static_cast<char>(last ^ 1));
    }
    EXPECT_FALSE(testing::error_of([&] { (void)vault_get(*vault, 7, "notes", "big"); }).empty());
    EXPECT_FALSE(next_block_holds_marker(text_bytes)) << "after a read that did not open";
}

// A small item's buffer goes back to the allocator, which hands it out
// again as it is: the record must be wiped before it is released, key and
// value, and a damaged one too.
TEST(VaultRecordWipe, TakingTheValueOutLeavesNothingInTheRecord) {
    const std::string value(1000, 'v');
    std::vector<std::uint8_t> record = vault_record_head("answers");
    record.insert(record.end(), value.begin(), value.end());
    const auto zero = [](const std::vector<std::uint8_t>& bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
    };

    const VaultRecord taken = take_vault_record(record);
    EXPECT_EQ(taken.key, "answers");
    EXPECT_EQ(taken.value, value);
    EXPECT_TRUE(zero(record)) << "after a good record";

    // The key's length runs past the end: damaged.
    std::vector<std::uint8_t> damaged = vault_record_head("answers");
    damaged[3] = 0xff;
    damaged.insert(damaged.end(), value.begin(), value.end());
    EXPECT_FALSE(testing::error_of([&] { (void)take_vault_record(damaged); }).empty());
    EXPECT_TRUE(zero(damaged)) << "after a damaged record";
}

}  // namespace
}  // namespace velquor::offline_vault
