#pragma once
// The sealed-file format of every encrypted file of the labs and the vault:
// nonce (12 random bytes) | AES-256-GCM ciphertext | tag (16 bytes), the
// associated text naming the file's place authenticated but not stored. A
// sealed file is kSealOverhead bytes longer than its plaintext.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/aes_gcm.hpp"
#include "modules/offline_keys/key_cell.hpp"

namespace velquor::offline_keys {

inline constexpr std::size_t kSealOverhead = crypto::AesGcm::kOverheadBytes;

// An area's own texts and its shortest accepted sealed file.
struct SealedFileRules {
    std::size_t shortest;                 // shorter files are refused before the key is asked for
    std::string_view too_short_text;
    std::string_view not_authentic_text;  // changed bytes, another key, another associated text
    std::string_view cannot_encrypt_text;
};

// Throws velquor::Error: the key cell's failure text, or the area's
// encryption text.
std::vector<std::uint8_t> seal_file(KeyCell& cell, const SealedFileRules& rules,
                                    std::string_view associated,
                                    std::span<const std::uint8_t> plaintext);
// The same into `out`, whose room is reused.
void seal_file_into(KeyCell& cell, const SealedFileRules& rules, std::string_view associated,
                    std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
// The pieces sealed as one plaintext into `out`, sized once and never
// zero-filled first (see crypto::AesGcm::seal_pieces).
void seal_file_pieces(KeyCell& cell, const SealedFileRules& rules, std::string_view associated,
                      std::span<const std::span<const std::uint8_t>> pieces, ByteBuffer& out);
// The same where the bytes lie: `sealed` is kNonceBytes of room, the
// plaintext, then kTagBytes of room (see crypto::AesGcm::seal_in_place).
void seal_file_in_place(KeyCell& cell, const SealedFileRules& rules, std::string_view associated,
                        std::span<std::uint8_t> sealed);

// Throws velquor::Error: too short (checked first), the key cell's failure
// text, or not authentic.
std::vector<std::uint8_t> open_sealed_file(KeyCell& cell, const SealedFileRules& rules,
                                           std::string_view associated,
                                           std::span<const std::uint8_t> sealed);
// The same, decrypting where the sealed bytes lie (the buffer the file was
// read into): the plaintext is the part after the nonce.
std::span<std::uint8_t> open_sealed_file_in_place(KeyCell& cell, const SealedFileRules& rules,
                                                  std::string_view associated, std::span<std::uint8_t> sealed);

}  // namespace velquor::offline_keys
