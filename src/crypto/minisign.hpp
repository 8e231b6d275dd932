#pragma once
// minisign (Ed25519) signature checking, both signature forms: "Ed" signs the
// bytes themselves (legacy), "ED" signs their BLAKE2b-512 digest. The global
// signature over signature | trusted comment is always checked too.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velquor::crypto {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};

    // The key id as minisign prints it: 16 upper-case hex digits.
    std::string key_id_hex() const;
};

// Reads a public-key file: an "untrusted comment:" line, then the base64 of
// "Ed" | key id | key. Throws Error saying what is wrong.
MinisignPublicKey read_minisign_public_key(std::string_view file_text);

// Checks `message` against a signature file (untrusted comment, signature,
// trusted comment, global signature; one per line). Returns the trusted
// comment. Throws Error saying why the signature was refused.
std::string verify_minisign(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                            std::string_view signature_file_text);
std::string verify_minisign(const MinisignPublicKey& key, std::string_view message,
                            std::string_view signature_file_text);

}  // namespace velquor::crypto
