#include "util/parallel_pieces.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velquor {
namespace {

// Every piece once, whatever the number of pieces and of helpers, and on
// more than one thread where helpers were asked for and there is work.
TEST(ParallelPieces, EveryPieceIsTakenOnce) {
    for (std::size_t count : {0, 1, 5, 200}) {
        for (unsigned helpers : {0u, 1u, 3u, 16u}) {
            SCOPED_TRACE(std::to_string(count) + " pieces, " + std::to_string(helpers) + " helpers");
            std::vector<std::atomic<int>> taken(count);
            std::mutex mutex;
            std::condition_variable joined;
            std::set<std::thread::id> threads;
            const bool all = for_each_piece_in_parallel(count, helpers, [&](std::size_t i) {
                ++taken[i];
                std::unique_lock lock(mutex);
                threads.insert(std::this_thread::get_id());
                joined.notify_all();
                // The first piece is held until another thread has taken one,
                // however busy the machine (a bound keeps a fault from hanging).
                if (i == 0 && helpers > 0 && count == 200) {
                    joined.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() > 1; });
                }
                return true;
            });
            EXPECT_TRUE(all);
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(taken[i], 1) << i;
            EXPECT_LE(threads.size(), std::size_t{helpers} + 1);
            if (count == 0) {
                EXPECT_TRUE(threads.empty());
            } else if (helpers == 0) {
                EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
            } else if (count == 200) {
                EXPECT_GT(threads.size(), 1u);
            }
        }
    }
}

// A piece that fails ends the job: false, and no new piece begun after it.
TEST(ParallelPieces, AFailedPieceStopsTheRest) {
    std::atomic<int> begun{0};
    EXPECT_FALSE(for_each_piece_in_parallel(1000, 0, [&](std::size_t i) {
        ++begun;
        return i != 10;
    }));
    EXPECT_EQ(begun.load(), 11);

    // With helpers, only the pieces they had under way when it failed.
    begun = 0;
    EXPECT_FALSE(for_each_piece_in_parallel(1000, 3, [&](std::size_t i) {
        ++begun;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return i != 0;
    }));
    EXPECT_LT(begun.load(), 100);
}

}  // namespace
}  // namespace velquor
