#pragma once
// The first image of a Windows icon file, decoded to 8-bit RGBA rows from the
// top. The image may be stored as PNG or as a 32-bit DIB.
#include <cstdint>
#include <span>
#include <vector>

namespace velquor::asset_table {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Throws velquor::Error saying what is wrong with the file.
RgbaImage decode_first_ico_image(std::span<const std::uint8_t> ico);

}  // namespace velquor::asset_table
