// A large item is opened in a buffer whose room goes back when it is
// released: nothing of the learner's value may stay behind in the next
// large buffer, whether the item opened or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "fixtures/error_of.hpp"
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

}  // namespace
}  // namespace velquor::offline_vault
