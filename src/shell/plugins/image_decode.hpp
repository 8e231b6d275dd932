#pragma once
// Pictures the image plug-in reads: PNG through libpng, ICO and JPEG through
// GdkPixbuf (only those two of its decoders), as straight RGBA.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "shell/plugins/image_plugin.hpp"

namespace velquor::shell::plugins {

// Icons are small; a picture past this many pixels is refused.
inline constexpr std::uint64_t kMaxImagePixels = 16ull * 1024 * 1024;

// Throws velquor::Error "the image cannot be read: …" or "the image is too large".
std::shared_ptr<Image> decode_image(const std::uint8_t* data, std::size_t size);

}  // namespace velquor::shell::plugins
