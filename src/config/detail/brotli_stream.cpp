/*
 * Runs the streaming brotli decoder over a stored asset, copying input in and output out one chunk
 * at a time until the decoder reports an end or an error. Damaged data gives an empty result,
 * while a decoder that cannot be created throws.
 */
#include "config/detail/brotli_stream.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <new>

namespace velquor::config::detail {
namespace {

// Lets unique_ptr destroy the decoder on every way out, exceptions included.
struct DecoderFree {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

constexpr std::size_t kChunk = 4096;

}  // namespace

std::optional<ByteBuffer> brotli_decompress(std::span<const std::uint8_t> stored) {
    std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) throw std::bad_alloc();

    ByteBuffer out;
    out.reserve(stored.size());
    std::uint8_t in_buf[kChunk];
    std::uint8_t out_buf[kChunk];

    std::size_t fed = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = in_buf;
    for (;;) {
        // Refills only once the decoder has taken everything, since an earlier copy would
        // overwrite unread bytes. 10,000 stored bytes go in as 4,096, 4,096 and 1,808.
        if (avail_in == 0 && fed < stored.size()) {
            avail_in = std::min(kChunk, stored.size() - fed);
            std::copy_n(stored.data() + fed, avail_in, in_buf);
            fed += avail_in;
            next_in = in_buf;
        }
        std::size_t avail_out = kChunk;
        std::uint8_t* next_out = out_buf;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder has moved next_out past what it wrote this round, so only those bytes are
        // appended.
        out.insert(out.end(), out_buf, next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the entry is damaged.
                if (avail_in != 0 || fed != stored.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // Empty input ends here too, with fed and the size both 0.
                if (fed == stored.size()) return std::nullopt;  // cut short
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

}  // namespace velquor::config::detail
