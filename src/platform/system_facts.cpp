/*
 * Asks libc and the kernel about memory, processors, disk space and loadable libraries, afresh on
 * each call. Memory and processor counts turn a failure into a fixed number, so a caller cannot
 * tell a fallback from a reading. Free space reports failure as an empty optional, and a library
 * that does not load gives false.
 */
#include "platform/system_facts.hpp"

#include <dlfcn.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace velquor::platform {
namespace {

constexpr std::uint64_t kFallbackMemoryMb = 4096;
constexpr std::uint64_t kFallbackCores = 2;

std::uint64_t total_memory_mb() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return kFallbackMemoryMb;
    // Multiplies before dividing, in 64 bits: 2,097,152 pages of 4096 bytes give 8192.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / (1024 * 1024);
}

std::uint64_t usable_cores() {
    // Machines with more processors than a fixed cpu_set_t holds need a
    // bigger set; grow until the kernel accepts it.
    for (int n = 1024; n <= 1 << 16; n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(size, set);
        const int rc = ::sched_getaffinity(0, size, set);
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return count > 0 ? static_cast<std::uint64_t>(count) : kFallbackCores;
        if (errno != EINVAL) break;
    }
    // Reached when no set was allocated or accepted. This counts processors online, including
    // those the process's affinity mask excludes.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint64_t>(online) : kFallbackCores;
}

}  // namespace

MemoryAndCores probe_memory_and_cores() { return {total_memory_mb(), usable_cores()}; }

std::optional<std::uint64_t> free_space_bytes(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for root, and is counted in units of f_frsize, not
    // f_bsize.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool shared_library_loadable(const std::string& soname) {
    void* handle = ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

bool vulkan_loader_present() { return shared_library_loadable("libvulkan.so.1"); }

}  // namespace velquor::platform
