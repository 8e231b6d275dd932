#include "modules/offline_keys/sealed_file.hpp"

#include <string>

#include "util/error.hpp"

namespace velquor::offline_keys {

std::vector<std::uint8_t> seal_file(KeyCell& cell, const SealedFileRules& rules,
                                    std::string_view associated,
                                    std::span<const std::uint8_t> plaintext) {
    const crypto::AesGcm& cipher = cell.cipher();
    try {
        return cipher.seal(associated, plaintext);
    } catch (const Error&) {
        throw Error(std::string(rules.cannot_encrypt_text));
    }
}

std::vector<std::uint8_t> open_sealed_file(KeyCell& cell, const SealedFileRules& rules,
                                           std::string_view associated,
                                           std::span<const std::uint8_t> sealed) {
    if (sealed.size() < rules.shortest) throw Error(std::string(rules.too_short_text));
    const crypto::AesGcm& cipher = cell.cipher();
    auto plain = cipher.open(associated, sealed);
    if (!plain) throw Error(std::string(rules.not_authentic_text));
    return std::move(*plain);
}

}  // namespace velquor::offline_keys
