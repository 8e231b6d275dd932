#include "util/large_string.hpp"

#include <sys/mman.h>

#include <algorithm>

#include "util/secret_bytes.hpp"

namespace velquor {
namespace {

constexpr std::uintptr_t kHugeStringPage = std::uintptr_t{2} << 20;

// Room for n bytes in an empty string, in huge pages when large.
void reserve_room(std::string& s, std::size_t n) {
    s.reserve(n);
    if (n >= 2 * kHugeStringPage) {
        // Only whole huge pages inside the string's own room.
        const auto start = reinterpret_cast<std::uintptr_t>(s.data());
        const std::uintptr_t begin = (start + kHugeStringPage - 1) & ~(kHugeStringPage - 1);
        const std::uintptr_t end = (start + n) & ~(kHugeStringPage - 1);
        if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace

std::string string_copy_of(std::span<const std::uint8_t> bytes) {
    std::string s;
    reserve_room(s, bytes.size());
    s.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return s;
}

std::string string_moved_out_of(std::span<std::uint8_t> bytes) {
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    std::string s;
    try {
        reserve_room(s, bytes.size());
    } catch (...) {
        wipe_bytes(bytes.data(), bytes.size());
        throw;
    }
    for (std::size_t done = 0; done < bytes.size(); done += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - done);
        s.append(reinterpret_cast<const char*>(bytes.data() + done), n);  // within the room: cannot throw
        wipe_bytes(bytes.data() + done, n);
    }
    return s;
}

}  // namespace velquor
