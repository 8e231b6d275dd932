#pragma once
// AES-256-GCM sealing: nonce(12, random) | ciphertext | tag(16). The
// associated text is authenticated with the contents but not stored, so a
// sealed file moved to another place no longer opens.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velquor::crypto {

class AesGcm {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kNonceBytes = 12;
    static constexpr std::size_t kTagBytes = 16;
    static constexpr std::size_t kOverheadBytes = kNonceBytes + kTagBytes;

    // The key schedule is computed here once; sealing and opening may then run
    // on many threads at once.
    explicit AesGcm(std::span<const std::uint8_t, kKeyBytes> key);
    ~AesGcm();
    AesGcm(const AesGcm&) = delete;
    AesGcm& operator=(const AesGcm&) = delete;

    // A fresh nonce every call. Throws Error if encryption fails.
    std::vector<std::uint8_t> seal(std::string_view associated, std::span<const std::uint8_t> plaintext) const;
    // The plaintext, or nothing when the bytes are not authentic under this
    // key and associated text (including anything shorter than 28 bytes).
    std::optional<std::vector<std::uint8_t>> open(std::string_view associated,
                                                  std::span<const std::uint8_t> sealed) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquor::crypto
