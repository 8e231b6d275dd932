/*
 * Threads claim indexes by adding to one shared atomic counter, so each index goes to a single
 * thread, and a shared flag stops further claims after a failure.
 */
#include "util/parallel_pieces.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace velquor {

bool for_each_piece_in_parallel(std::size_t count, unsigned helpers,
                                const std::function<bool(std::size_t)>& work) noexcept {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto take_pieces = [&]() noexcept {
        for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
            if (!work(i)) failed.store(true, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> threads;
    try {
        // The caller takes a share too: 3 pieces with 8 helpers start 2 threads, and a single
        // piece starts none.
        const std::size_t wanted = std::min<std::size_t>(helpers, count > 0 ? count - 1 : 0);
        threads.reserve(wanted);
        while (threads.size() < wanted) threads.emplace_back(take_pieces);
    } catch (...) {
        // Fewer threads: the caller takes what they would have.
    }
    take_pieces();
    for (std::thread& t : threads) t.join();
    return !failed.load();
}

}  // namespace velquor
