#pragma once
// Where the allocator keeps large blocks: each in a mapping of its own,
// given back to the system when it is freed. Left as it comes, glibc raises
// that size to the largest block freed so far (up to 32 MiB), so after one
// command with large buffers the next ones' large buffers are carved from
// the heap, grow by copying and stay there when freed: a door that has
// served a large command peaks and holds far above a fresh one.
#include <cstddef>

namespace velquor::platform {

// From this size on a block gets a mapping of its own.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;

// Fixes that size at kLargeBlockBytes for the rest of the process. Called
// once at the start, before other threads run. False when the allocator
// takes no such setting (a sanitizer's own allocator ignores it anyway).
bool give_large_blocks_mappings_of_their_own() noexcept;

}  // namespace velquor::platform
