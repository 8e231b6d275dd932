#pragma once
// The two small tests of the graphics-card probe.
#include <string_view>

namespace velquor::ai_backend {

// True when the Vulkan loader (libvulkan.so.1) can be loaded; false on any error.
bool vulkan_loader_present() noexcept;

// True when, after trimming Unicode white space from both ends, the text is
// not empty and at least 80 % of its characters (scalar values) are ASCII
// graphic characters or white space. A byte that is not valid UTF-8 counts
// as one character that is not printable.
bool mostly_printable(std::string_view text) noexcept;

}  // namespace velquor::ai_backend
