#pragma once
// Sizing a byte buffer about to be overwritten whole (a file read into it,
// a sealed file written into it). Nothing is zero-filled; a fresh buffer of
// many MiB costs a page fault per 4 KiB page on first touch, and asking for
// huge pages first makes that one fault per 2 MiB.
#include <cstddef>

#include "util/byte_buffer.hpp"

namespace velquor::platform {

// `bytes` gets size n; its contents are unspecified (old bytes or none set).
void resize_for_overwrite(ByteBuffer& bytes, std::size_t n);

}  // namespace velquor::platform
