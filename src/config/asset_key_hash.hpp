#pragma once
// The hash behind the embedded tables' perfect-hash maps. The asset-table
// tool lays the maps out with it and the run-time look-up repeats it, so a
// key costs one hash and one probe.
#include <cstdint>
#include <span>
#include <string_view>

#include "config/asset_table_data.hpp"

namespace velquor::config {

struct KeyHashes {
    std::uint32_t g = 0;   // picks the displacement pair
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

KeyHashes hash_asset_key(std::uint64_t hash_key, std::string_view key) noexcept;

// The slot of a key among `slots` entries: (f2 + f1 * d1 + d2) mod slots with
// the key's displacement pair. Both counts must be non-zero.
std::uint32_t displaced_slot(const KeyHashes& h, Displacement d, std::uint32_t slots) noexcept;
std::uint32_t perfect_hash_slot(const KeyHashes& h, std::span<const Displacement> displacements,
                                std::uint32_t slots) noexcept;

}  // namespace velquor::config
