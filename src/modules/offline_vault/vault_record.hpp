#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace velquor::offline_vault {

// The plaintext of an item file; split_vault_record (offline_vault.hpp) reads it back.
std::vector<std::uint8_t> build_vault_record(std::string_view key, std::string_view value);

}  // namespace velquor::offline_vault
