// Brotli's decoder is opened on first use (util/lazy_library.hpp): answers
// sent brotli-coded and the window's embedded pages need it, the headless
// start does not.
#include <brotli/decode.h>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kBrotliDecoder = "libbrotlidec.so.1";
}  // namespace

extern "C" {

VELQUOR_LAZY_FORWARD(kBrotliDecoder, BrotliDecoderCreateInstance, 3)
VELQUOR_LAZY_FORWARD(kBrotliDecoder, BrotliDecoderDestroyInstance, 1)
VELQUOR_LAZY_FORWARD(kBrotliDecoder, BrotliDecoderDecompressStream, 6)

}  // extern "C"
