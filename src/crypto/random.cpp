/*
 * Fills caller-owned or newly allocated buffers through RAND_bytes, and a failure surfaces as
 * Error.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "util/error.hpp"

namespace velquor::crypto {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // RAND_bytes takes an int count, so a span longer than INT_MAX is filled in several calls;
        // an empty one needs none.
        int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
        if (RAND_bytes(out.data() + done, chunk) != 1) throw Error("the system random source failed");
        done += static_cast<std::size_t>(chunk);
    }
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    fill_random(out);
    return out;
}

}  // namespace velquor::crypto
