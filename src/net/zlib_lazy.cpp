// zlib is opened on first use (util/lazy_library.hpp): only an answer sent
// gzip- or deflate-coded needs it, the start does not.
#include <zlib.h>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kZlib = "libz.so.1";
}  // namespace

extern "C" {

VELQUOR_LAZY_FORWARD(kZlib, inflateInit2_, 4)
VELQUOR_LAZY_FORWARD(kZlib, inflate, 2)
VELQUOR_LAZY_FORWARD(kZlib, inflateReset, 1)
VELQUOR_LAZY_FORWARD(kZlib, inflateEnd, 1)

}  // extern "C"
