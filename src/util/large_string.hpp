#pragma once
// Strings of many MiB made without a page fault per 4 KiB: the room is
// reserved and advised for huge pages before it is first touched. A fresh
// 64 MiB string filled page by page costs far more than copying into it.
#include <cstdint>
#include <span>
#include <string>

namespace velquor {

// A string holding a copy of `bytes`.
std::string string_copy_of(std::span<const std::uint8_t> bytes);

// The same for a secret whose buffer outlives it: each piece of `bytes` is
// wiped right after it is copied, while it is still in the processor's
// cache, so the wipe costs next to nothing.
std::string string_moved_out_of(std::span<std::uint8_t> bytes);

}  // namespace velquor
