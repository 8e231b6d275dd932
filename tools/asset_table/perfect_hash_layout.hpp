#pragma once
// Lays keys out as a perfect-hash map: one displacement pair per five keys
// (rounded up) and one slot per key, so a look-up is one hash and one probe.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/asset_table_data.hpp"

namespace velquor::asset_table {

struct PerfectHashLayout {
    std::vector<config::Displacement> displacements;
    std::vector<std::uint32_t> slot_of;  // slot of keys[i]
};

// Nothing when no displacement set is found under this hash key (the caller
// tries another). Keys must be distinct.
std::optional<PerfectHashLayout> layout_perfect_hash(const std::vector<std::string>& keys, std::uint64_t hash_key);

}  // namespace velquor::asset_table
