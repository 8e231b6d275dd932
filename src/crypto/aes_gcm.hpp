#pragma once
// AES-256-GCM sealing: nonce(12, random) | ciphertext | tag(16). The
// associated text is authenticated with the contents but not stored, so a
// sealed file moved to another place no longer opens.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/gf128.hpp"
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

    // Opening a text whose pieces are handled apart, on several threads at
    // once and in any order: every piece but the last is `piece` bytes (a
    // multiple of 16), and each is authenticated and decrypted where it lies
    // by open_piece(). finish() then joins the pieces' hashes and checks the
    // tag. Nothing decrypted is authentic before finish() answers true. Per
    // byte this costs more than Opening; it is for when cores are free.
    class PieceOpening {
    public:
        static constexpr std::size_t kBlock = 16;

        // Throws std::invalid_argument when `piece` is not a positive
        // multiple of kBlock.
        PieceOpening(const AesGcm& cipher, std::string_view associated, std::span<const std::uint8_t, kNonceBytes> nonce,
                     std::size_t text_size, std::size_t piece);
        ~PieceOpening();
        PieceOpening(const PieceOpening&) = delete;
        PieceOpening& operator=(const PieceOpening&) = delete;

        std::size_t count() const noexcept { return hashes_.size(); }
        // Where piece `index` lies in the text, and how long it is.
        std::size_t offset_of(std::size_t index) const noexcept { return index * piece_; }
        std::size_t size_of(std::size_t index) const noexcept;

        // Piece `index`, size_of(index) bytes of ciphertext, decrypted where
        // it lies. Distinct pieces may be opened on several threads at once.
        // False when OpenSSL failed.
        bool open_piece(std::size_t index, std::span<std::uint8_t> piece) noexcept;
        // Once every piece was opened: true when the tag matches.
        bool finish(std::span<const std::uint8_t, kTagBytes> tag) const noexcept;

    private:
        // The GCM hash of `n` bytes taken as associated data alone, without
        // the nonce's mask: what the piece adds to the text's hash.
        bool hash_of(const std::uint8_t* data, std::size_t n, Gf128& out) const noexcept;

        const AesGcm& cipher_;
        std::array<std::uint8_t, kNonceBytes> nonce_{};
        std::size_t associated_size_;
        std::size_t text_size_;
        std::size_t piece_;
        bool ready_ = false;
        Gf128 key_;          // the hash key, the cipher of a zero block
        Gf128 nonce_mask_;   // the cipher of the nonce's first counter block
        Gf128 associated_;   // the associated text's share
        std::vector<Gf128> hashes_;  // each piece's share
        std::vector<char> opened_;  // per piece, set once it opened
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
