/*
 * Groups keys into buckets by the g part of their hash, then searches, bucket by bucket, for a
 * pair (d1, d2) that sends all members to free, distinct slots. There are as many slots as keys,
 * so a finished layout leaves no gaps. A look-up must repeat the same hash key, bucket count and
 * displaced_slot.
 */
#include "perfect_hash_layout.hpp"

#include <algorithm>
#include <numeric>

#include "config/asset_key_hash.hpp"

namespace velquor::asset_table {

std::optional<PerfectHashLayout> layout_perfect_hash(const std::vector<std::string>& keys, std::uint64_t hash_key) {
    const auto n = static_cast<std::uint32_t>(keys.size());
    PerfectHashLayout layout;
    if (n == 0) return layout;

    // Rounds up: 11 keys give (11 + 4) / 5 = 3 buckets.
    const std::uint32_t buckets_count = (n + 4) / 5;
    std::vector<config::KeyHashes> hashes(n);
    std::vector<std::vector<std::uint32_t>> buckets(buckets_count);
    for (std::uint32_t i = 0; i < n; ++i) {
        hashes[i] = config::hash_asset_key(hash_key, keys[i]);
        buckets[hashes[i].g % buckets_count].push_back(i);
    }

    // Fullest buckets first, while the most slots are free.
    std::vector<std::uint32_t> order(buckets_count);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so buckets of equal size keep index order and the result is repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    layout.displacements.assign(buckets_count, {});
    layout.slot_of.assign(n, 0);
    std::vector<std::uint32_t> taken_by(n, 0);  // generation that took the slot; 0 = free
    std::vector<std::uint32_t> trial(n, 0);     // generation of the current try
    std::uint32_t generation = 0;
    std::vector<std::uint32_t> slots;

    for (std::uint32_t b : order) {
        const auto& members = buckets[b];
        if (members.empty()) continue;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                // A new number voids the marks of earlier tries without clearing trial.
                ++generation;
                slots.clear();
                bool ok = true;
                for (std::uint32_t k : members) {
                    std::uint32_t slot = config::displaced_slot(hashes[k], {d1, d2}, n);
                    // The second test catches two members of this bucket meeting in one slot.
                    if (taken_by[slot] != 0 || trial[slot] == generation) {
                        ok = false;
                        break;
                    }
                    trial[slot] = generation;
                    slots.push_back(slot);
                }
                if (!ok) continue;
                // Recorded only once the whole bucket fits, so failed tries leave no slot taken.
                layout.displacements[b] = {d1, d2};
                for (std::size_t m = 0; m < members.size(); ++m) {
                    taken_by[slots[m]] = 1;
                    layout.slot_of[members[m]] = slots[m];
                }
                placed = true;
            }
        }
        // Placed buckets are never moved, so one that fits nowhere ends the attempt.
        if (!placed) return std::nullopt;
    }
    return layout;
}

}  // namespace velquor::asset_table
