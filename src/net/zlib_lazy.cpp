// zlib is opened on first use (util/lazy_library.hpp): only an answer sent
// gzip- or deflate-coded needs it, the start does not.
#include <zlib.h>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kZlib = "libz.so.1";
}  // namespace

extern "C" {

int inflateInit2_(z_streamp strm, int window_bits, const char* version, int stream_size) {
    VELQUOR_LAZY(kZlib, inflateInit2_);
    return real(strm, window_bits, version, stream_size);
}

int inflate(z_streamp strm, int flush) {
    VELQUOR_LAZY(kZlib, inflate);
    return real(strm, flush);
}

int inflateReset(z_streamp strm) {
    VELQUOR_LAZY(kZlib, inflateReset);
    return real(strm);
}

int inflateEnd(z_streamp strm) {
    VELQUOR_LAZY(kZlib, inflateEnd);
    return real(strm);
}

}  // extern "C"
