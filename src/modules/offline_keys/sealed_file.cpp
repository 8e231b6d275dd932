/*
 * Seals and opens byte buffers with a KeyCell's cipher and reports failures in the calling area's
 * words. Each sealing function fetches the cipher before its try block, so a key-load failure
 * keeps its own text and is not turned into cannot_encrypt_text. The opening functions check the
 * length first, so a file that is too short does not trigger a key load.
 */
#include "modules/offline_keys/sealed_file.hpp"

#include <string>

#include "util/error.hpp"

namespace velquor::offline_keys {

std::vector<std::uint8_t> seal_file(KeyCell& cell, const SealedFileRules& rules,
                                    std::string_view associated,
                                    std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> out;
    seal_file_into(cell, rules, associated, plaintext, out);
    return out;
}

void seal_file_into(KeyCell& cell, const SealedFileRules& rules, std::string_view associated,
                    std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
    const crypto::AesGcm& cipher = cell.cipher();
    try {
        cipher.seal_into(associated, plaintext, out);
    } catch (const Error&) {
        // Just velquor::Error is translated; a std::bad_alloc, for example, passes through
        // unchanged.
        throw Error(std::string(rules.cannot_encrypt_text));
    }
}

void seal_file_pieces(KeyCell& cell, const SealedFileRules& rules, std::string_view associated,
                      std::span<const std::span<const std::uint8_t>> pieces, ByteBuffer& out) {
    const crypto::AesGcm& cipher = cell.cipher();
    try {
        cipher.seal_pieces(associated, pieces, out);
    } catch (const Error&) {
        throw Error(std::string(rules.cannot_encrypt_text));
    }
}

void seal_file_in_place(KeyCell& cell, const SealedFileRules& rules, std::string_view associated,
                        std::span<std::uint8_t> sealed) {
    const crypto::AesGcm& cipher = cell.cipher();
    try {
        cipher.seal_in_place(associated, sealed);
    } catch (const Error&) {
        throw Error(std::string(rules.cannot_encrypt_text));
    }
}

std::vector<std::uint8_t> open_sealed_file(KeyCell& cell, const SealedFileRules& rules,
                                           std::string_view associated,
                                           std::span<const std::uint8_t> sealed) {
    // With shortest at 28, a 27-byte input is refused here, while 28 bytes, a nonce and a tag
    // around an empty plaintext, go on to the cipher.
    if (sealed.size() < rules.shortest) throw Error(std::string(rules.too_short_text));
    const crypto::AesGcm& cipher = cell.cipher();
    auto plain = cipher.open(associated, sealed);
    // An empty optional means refusal; an authentic file without content gives an engaged optional
    // holding an empty vector.
    if (!plain) throw Error(std::string(rules.not_authentic_text));
    return std::move(*plain);
}

std::span<std::uint8_t> open_sealed_file_in_place(KeyCell& cell, const SealedFileRules& rules,
                                                  std::string_view associated, std::span<std::uint8_t> sealed) {
    if (sealed.size() < rules.shortest) throw Error(std::string(rules.too_short_text));
    const crypto::AesGcm& cipher = cell.cipher();
    auto plain = cipher.open_in_place(associated, sealed);
    if (!plain) throw Error(std::string(rules.not_authentic_text));
    // The span points into the caller's buffer, so it must not be used after that buffer is freed
    // or resized.
    return *plain;
}

}  // namespace velquor::offline_keys
