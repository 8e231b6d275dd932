#pragma once
// Sizing a byte vector about to be overwritten whole (a file read into it).
// A fresh buffer of many MiB costs a page fault per 4 KiB page on first
// touch; asking for huge pages first makes that one fault per 2 MiB.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velquor::platform {

// `bytes` gets size n; its contents are unspecified (zero or old bytes).
void resize_for_overwrite(std::vector<std::uint8_t>& bytes, std::size_t n);

}  // namespace velquor::platform
