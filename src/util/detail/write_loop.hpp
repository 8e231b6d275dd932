#pragma once
// The loop of write_all over any call that writes as write(2) does, so that
// its tests can hand it a write that takes nothing: no file or device here
// makes write(2) itself answer 0 for a write of some bytes.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/fd_io.hpp"

namespace velquor::detail {

// write_some(data, size) answers as write(2): the count taken, or -1 with
// errno. The result is write_all's.
template <typename WriteSome>
int write_loop(std::span<const std::uint8_t> bytes, WriteSome write_some) noexcept {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write_some(bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return kWroteNothing;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace velquor::detail
