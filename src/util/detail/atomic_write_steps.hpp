#pragma once
// The file-system steps of write_file_atomic that make a replacement durable,
// as a seam for tests that watch their order.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

#include "util/fd_io.hpp"

namespace velquor::detail {

struct AtomicWriteSteps {
    int (*rename)(const char* from, const char* to) = std::rename;
    void (*sync_folder)(const std::filesystem::path& folder) noexcept = velquor::sync_folder;
};

}  // namespace velquor::detail

namespace velquor {

void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                       const detail::AtomicWriteSteps& steps);

}  // namespace velquor
