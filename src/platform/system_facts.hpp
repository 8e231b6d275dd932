#pragma once
// What the AI features ask about the machine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velquor::platform {

struct MemoryAndCores {
    std::uint64_t total_memory_mb = 0;  // physical memory in units of 1,048,576 bytes
    std::uint64_t logical_cores = 0;    // processors this process may run on
};

// Never fails: 4096 MB when the memory cannot be read, 2 cores when the
// processors cannot be counted.
MemoryAndCores probe_memory_and_cores();

// Bytes free to this user on the volume holding path; none when it cannot be
// read.
std::optional<std::uint64_t> free_space_bytes(const std::filesystem::path& path);

// True when the dynamic loader can load the library by that name.
bool shared_library_loadable(const std::string& soname);

// True when the Vulkan loader, libvulkan.so.1, can be loaded.
bool vulkan_loader_present();

}  // namespace velquor::platform
