#pragma once
// The icon the shell gives a window that sets none of its own.
#include <cstdint>
#include <span>

namespace velquor::config {

struct WindowIcon {
    std::uint32_t width = 32;
    std::uint32_t height = 32;
    std::span<const std::uint8_t> rgba;  // 8-bit RGBA, rows from the top
};

}  // namespace velquor::config
