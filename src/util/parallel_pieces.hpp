#pragma once
// Handing numbered pieces of one job to the caller's thread and a few threads
// more: each piece is taken once, by whichever thread is free first. The
// caller works too, so the job ends even when no thread could be started,
// and it never waits on a piece nobody has begun.
#include <cstddef>
#include <functional>

namespace velquor {

// Runs work(i) for every i below `count`, on the caller's thread and on up
// to `helpers` threads of their own. Once a piece answers false no further
// piece is begun. Returns when every begun piece has ended: true when all
// of them answered true. `work` must not throw; nothing here does.
bool for_each_piece_in_parallel(std::size_t count, unsigned helpers,
                                const std::function<bool(std::size_t)>& work) noexcept;

}  // namespace velquor
