#include "crypto/nonce_source.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "crypto/random.hpp"
#include "util/error.hpp"

namespace velquor::crypto {
namespace {

// The process a block was drawn in. The page reads zero in a child right
// after fork(); the first nonce there stamps the child's pid afresh.
std::atomic<pid_t>* fork_stamp() {
    static std::atomic<pid_t>* stamp = [] {
        void* page = ::mmap(nullptr, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) throw Error("the system random source failed");
        // Either alone suffices; the handler covers kernels before 4.14.
        (void)::madvise(page, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), MADV_WIPEONFORK);
        auto* s = new (page) std::atomic<pid_t>(0);
        ::pthread_atfork(nullptr, nullptr, [] { fork_stamp()->store(0, std::memory_order_relaxed); });
        return s;
    }();
    return stamp;
}

pid_t current_stamp() {
    std::atomic<pid_t>* stamp = fork_stamp();
    pid_t pid = stamp->load(std::memory_order_relaxed);
    if (pid != 0) return pid;
    pid_t expected = 0;
    const pid_t mine = ::getpid();
    stamp->compare_exchange_strong(expected, mine, std::memory_order_relaxed);
    return stamp->load(std::memory_order_relaxed);
}

struct Block {
    static constexpr std::size_t kBytes = 768;  // 64 nonces of 12 bytes
    std::array<std::uint8_t, kBytes> bytes{};
    std::size_t used = kBytes;
    pid_t drawn_in = 0;
};

thread_local Block tls_block;

}  // namespace

void fill_nonce(std::span<std::uint8_t> out) {
    if (out.size() > 64) throw Error("the system random source failed");
    Block& block = tls_block;
    const pid_t stamp = current_stamp();
    if (block.drawn_in != stamp || block.kBytes - block.used < out.size()) {
        block.used = block.kBytes;  // nothing of a failed or stale block is handed out
        fill_random(block.bytes);
        block.drawn_in = stamp;
        block.used = 0;
    }
    std::memcpy(out.data(), block.bytes.data() + block.used, out.size());
    // Bytes handed out are not kept.
    std::memset(block.bytes.data() + block.used, 0, out.size());
    block.used += out.size();
}

}  // namespace velquor::crypto
