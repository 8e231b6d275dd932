#pragma once
// One complete brotli stream of a whole file, 22-bit window, best quality.
// Data that does not shrink travels as uncompressed meta-blocks.
#include <cstdint>
#include <span>
#include <vector>

namespace velquor::asset_table {

std::vector<std::uint8_t> brotli_pack(std::span<const std::uint8_t> bytes);

}  // namespace velquor::asset_table
