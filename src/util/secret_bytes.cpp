/*
 * Keeps bytes in a vector and zeroes them before the storage is released; the destructor and both
 * assignments go through clear() for this.
 */
#include "util/secret_bytes.hpp"

#include <string.h>  // explicit_bzero

#include <utility>

namespace velquor {

void wipe_bytes(void* data, std::size_t size) noexcept {
    // A plain memset just before the memory is freed may be optimised away; explicit_bzero is not.
    if (data != nullptr && size != 0) explicit_bzero(data, size);
}

SecretBytes::SecretBytes(std::size_t size) : bytes_(size, 0) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes)
    : bytes_(bytes.begin(), bytes.end()) {}

SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // Without this test, self-assignment would wipe the source before copying it. Clearing first
    // matters because the vector's own assignment may free the old storage unwiped.
    if (this != &other) {
        clear();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() { clear(); }

void SecretBytes::clear() noexcept {
    wipe_bytes(bytes_.data(), bytes_.size());
    // Give the (wiped) storage back rather than keep a capacity around.
    std::vector<std::uint8_t>().swap(bytes_);
}

bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    if (a.size() != b.size()) return false;
    // Differences are gathered over the full length without an early exit, so the time taken does
    // not show where the first mismatch lies.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= a.bytes_[i] ^ b.bytes_[i];
    return diff == 0;
}

}  // namespace velquor
