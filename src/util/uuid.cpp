/*
 * Fills an id from getrandom, then overwrites its version and variant bits, and writes it out
 * through one shared hex helper, so the two text forms differ only in their hyphens.
 */
#include "util/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor {
namespace {

void fill_random(std::uint8_t* out, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = ::getrandom(out + done, len - done, 0);
        if (n < 0) {
            // A signal can interrupt the call before any byte arrives; done is unchanged, so the
            // same request is made again.
            if (errno == EINTR) continue;
            throw Error("could not read the system's random source",
                        os_error_cause(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

void append_hex(std::string& out, std::uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
}

}  // namespace

Uuid Uuid::random_v4() {
    Uuid id;
    fill_random(id.bytes.data(), id.bytes.size());
    // The low four bits stay random under 0100, so 0xab becomes 0x4b; below, six bits stay under
    // 10, so 0xff becomes 0xbf.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

std::string Uuid::simple() const {
    std::string out;
    out.reserve(32);
    for (auto b : bytes) append_hex(out, b);
    return out;
}

std::string Uuid::hyphenated() const {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        append_hex(out, bytes[i]);
    }
    return out;
}

}  // namespace velquor
