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

#include "util/byte_buffer.hpp"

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
    // The same into `out`, resized to the sealed length; its room is reused,
    // so a caller sealing many large files keeps one buffer.
    void seal_into(std::string_view associated, std::span<const std::uint8_t> plaintext,
                   std::vector<std::uint8_t>& out) const;
    // The pieces, one after the other, sealed as one plaintext into `out`,
    // sized once to the sealed length and never zero-filled first: a record
    // whose parts lie apart (a header, a large value) is sealed without
    // being copied together.
    void seal_pieces(std::string_view associated, std::span<const std::span<const std::uint8_t>> pieces,
                     ByteBuffer& out) const;
    // Seals where the bytes lie: `sealed` is nonce room | plaintext | tag
    // room (kOverheadBytes longer than the plaintext), so a large file read
    // or received into one buffer is sealed without a second one. Throws
    // Error if encryption fails or `sealed` is shorter than the overhead.
    void seal_in_place(std::string_view associated, std::span<std::uint8_t> sealed) const;

    // The plaintext, or nothing when the bytes are not authentic under this
    // key and associated text (including anything shorter than 28 bytes).
    std::optional<std::vector<std::uint8_t>> open(std::string_view associated,
                                                  std::span<const std::uint8_t> sealed) const;
    // Decrypts `text` (the ciphertext between nonce and tag) where it lies.
    // False when not authentic; `text` then holds no usable bytes.
    bool open_in_place(std::string_view associated, std::span<const std::uint8_t, kNonceBytes> nonce,
                       std::span<std::uint8_t> text, std::span<const std::uint8_t, kTagBytes> tag) const;
    // A whole sealed buffer opened where it lies: the plaintext is the part
    // after the nonce. Nothing when not authentic.
    std::optional<std::span<std::uint8_t>> open_in_place(std::string_view associated,
                                                         std::span<std::uint8_t> sealed) const;

    // Opening a text that arrives piece by piece: each piece decrypted where
    // it lies as soon as it is there, in order, then finish() with the tag.
    // Nothing decrypted is authentic before finish() answers true.
    class Opening {
    public:
        Opening(const AesGcm& cipher, std::string_view associated, std::span<const std::uint8_t, kNonceBytes> nonce);
        ~Opening();
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;

        // False once anything has failed; later calls then do nothing.
        bool decrypt(std::span<std::uint8_t> piece);
        bool finish(std::span<const std::uint8_t, kTagBytes> tag);

    private:
        const AesGcm& cipher_;
        void* ctx_ = nullptr;  // an EVP_CIPHER_CTX of the cipher's spares
        bool ok_ = false;
        bool done_ = false;
    };

private:
    // nonce | ciphertext | tag into `out`; a single piece may lie at
    // `out` + kNonceBytes.
    void seal_to(std::string_view associated, std::span<const std::span<const std::uint8_t>> pieces,
                 std::uint8_t* out) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquor::crypto
