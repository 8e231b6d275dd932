#include "util/lock_wait.hpp"

#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace velquor {
namespace {

std::atomic<std::int64_t> g_limit_ms{kDefaultLockWaitLimit.count()};
std::atomic<std::uint64_t> g_waits{0};

// Short first, so a holder that is only slow costs little, then no busier
// than 60 checks a second.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{16};

}  // namespace

std::chrono::milliseconds lock_wait_limit() noexcept {
    return std::chrono::milliseconds(g_limit_ms.load(std::memory_order_relaxed));
}

void set_lock_wait_limit(std::chrono::milliseconds limit) noexcept {
    g_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

bool try_flock(int fd) noexcept {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

int flock_within(int fd, std::chrono::milliseconds limit) noexcept {
    if (try_flock(fd)) return 0;
    if (errno != EWOULDBLOCK) return -1;
    g_waits.fetch_add(1, std::memory_order_relaxed);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return -1;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        if (try_flock(fd)) return 0;
        if (errno != EWOULDBLOCK) return -1;
        pause = std::min(pause * 2, kLongestPause);
    }
}

std::uint64_t lock_waits_begun() noexcept { return g_waits.load(std::memory_order_relaxed); }

}  // namespace velquor
