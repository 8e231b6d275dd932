#pragma once
// Decompresses one whole brotli stream, fed and drained through 4,096-byte
// buffers into a buffer that starts at the stored size.
#include <cstdint>
#include <optional>
#include <span>

#include "util/byte_buffer.hpp"

namespace velquor::config::detail {

// Nothing when the bytes are not exactly one complete brotli stream.
std::optional<ByteBuffer> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace velquor::config::detail
