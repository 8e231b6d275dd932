#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace velquor::offline_vault {

// The start of an item file's plaintext, the value following it:
// key length (u32 little-endian), key. split_vault_record
// (offline_vault.hpp) reads the whole record back.
std::vector<std::uint8_t> vault_record_head(std::string_view key);

}  // namespace velquor::offline_vault
