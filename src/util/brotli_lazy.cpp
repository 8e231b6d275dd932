// Brotli's decoder is opened on first use (util/lazy_library.hpp): answers
// sent brotli-coded and the window's embedded pages need it, the headless
// start does not.
#include <brotli/decode.h>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kBrotliDecoder = "libbrotlidec.so.1";
}  // namespace

extern "C" {

BrotliDecoderState* BrotliDecoderCreateInstance(brotli_alloc_func alloc_func, brotli_free_func free_func,
                                                void* opaque) {
    VELQUOR_LAZY(kBrotliDecoder, BrotliDecoderCreateInstance);
    return real(alloc_func, free_func, opaque);
}

void BrotliDecoderDestroyInstance(BrotliDecoderState* state) {
    VELQUOR_LAZY(kBrotliDecoder, BrotliDecoderDestroyInstance);
    real(state);
}

BrotliDecoderResult BrotliDecoderDecompressStream(BrotliDecoderState* state, size_t* available_in,
                                                  const uint8_t** next_in, size_t* available_out, uint8_t** next_out,
                                                  size_t* total_out) {
    VELQUOR_LAZY(kBrotliDecoder, BrotliDecoderDecompressStream);
    return real(state, available_in, next_in, available_out, next_out, total_out);
}

}  // extern "C"
