/*
 * Compresses one byte range in a single encoder call, into a buffer sized for the worst case and
 * trimmed afterwards.
 */
#include "brotli_pack.hpp"

#include <brotli/encode.h>

#include "util/error.hpp"

namespace velquor::asset_table {

std::vector<std::uint8_t> brotli_pack(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    if (out.empty()) out.resize(bytes.size() + 1024);  // the bound overflowed; the encoder falls back to stored blocks
    // Goes in as the room available and comes back as the stream's length, to which the buffer is
    // then cut.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                               out.data())) {
        throw Error("brotli could not compress a file of " + std::to_string(bytes.size()) + " bytes");
    }
    out.resize(size);
    out.shrink_to_fit();
    return out;
}

}  // namespace velquor::asset_table
