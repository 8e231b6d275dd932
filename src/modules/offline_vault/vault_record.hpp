#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "modules/offline_vault/offline_vault.hpp"

namespace velquor::offline_vault {

// The start of an item file's plaintext, the value following it:
// key length (u32 little-endian), key. split_vault_record
// (offline_vault.hpp) reads the whole record back.
std::vector<std::uint8_t> vault_record_head(std::string_view key);

// The key alone, for listings: the value is neither copied nor read.
// Throws what split_vault_record throws for a damaged record.
std::string vault_record_key(std::span<const std::uint8_t> record);

// The key, and the value where it lies in the record.
struct VaultRecordView {
    std::string key;
    std::string_view value;
};
VaultRecordView view_vault_record(std::span<const std::uint8_t> record);

// split_vault_record for a record opened in a buffer that outlives it:
// the value is moved out and the whole record wiped, also when it is
// damaged.
VaultRecord take_vault_record(std::span<std::uint8_t> record);

}  // namespace velquor::offline_vault
