/*
 * Reads minisign public keys and signature files and checks a message against them. Text is split
 * into lines, the base64 lines are decoded to an exact length, and fields are then taken at fixed
 * offsets. Verification makes two Ed25519 checks in turn: the message's signature, then a global
 * signature over that signature and the trusted comment. Failures throw Error, so a returned
 * comment means both checks passed.
 */
#include "crypto/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/strict_base64.hpp"
#include "util/error.hpp"

namespace velquor::crypto {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureBytes = 64;
// Algorithm (2 bytes), key id (8), then the key or signature: 42 bytes for a key line, 74 for a
// signature line.
constexpr std::size_t kPublicKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + kSignatureBytes;

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\n" gives one line, "a\n\n" gives two.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Callers index the result at fixed offsets without checks of their own, so the exact length is
// enforced here.
std::vector<std::uint8_t> decode_line(std::string_view line, std::size_t expected, const char* what) {
    auto bytes = detail::decode_base64_strict(trim(line));
    if (!bytes) throw Error(std::string(what) + " is not valid base64");
    if (bytes->size() != expected) throw Error(std::string(what) + " has the wrong length");
    return std::move(*bytes);
}

// Printed from the last byte back: 01 02 03 04 05 06 07 08 reads 0807060504030201.
std::string hex_of_key_id(const std::uint8_t* id) {
    // minisign shows the id as a little-endian 64-bit number.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 7; i >= 0; --i) {
        out.push_back(kDigits[id[i] >> 4]);
        out.push_back(kDigits[id[i] & 0x0f]);
    }
    return out;
}

// False means the signature was not accepted; a failed setup throws instead. No digest is named
// because Ed25519 does its own hashing.
bool ed25519_verify(const MinisignPublicKey& key, const std::uint8_t* signature, const std::uint8_t* data,
                    std::size_t size) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        throw Error("could not set up Ed25519 verification");
    }
    // OpenSSL may also answer with a negative error code, so anything but 1 counts as a rejection.
    return EVP_DigestVerify(ctx.get(), signature, kSignatureBytes, data, size) == 1;
}

std::vector<std::uint8_t> blake2b512(std::span<const std::uint8_t> message) {
    std::vector<std::uint8_t> out(64);
    unsigned int size = 0;
    if (EVP_Digest(message.data(), message.size(), out.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
        size != out.size()) {
        throw Error("could not compute BLAKE2b-512");
    }
    return out;
}

}  // namespace

std::string MinisignPublicKey::key_id_hex() const { return hex_of_key_id(key_id.data()); }

MinisignPublicKey read_minisign_public_key(std::string_view file_text) {
    auto lines = split_lines(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        throw Error("the public key is not in minisign form");
    }
    auto bytes = decode_line(lines[1], kPublicKeyLineBytes, "the public key");
    if (bytes[0] != 'E' || bytes[1] != 'd') throw Error("the public key is not an Ed25519 key");
    // Blank lines after the key are tolerated, other text is not.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!trim(lines[i]).empty()) throw Error("the public key has trailing text");
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes.data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes.data() + 10, key.key.size());
    return key;
}

std::string verify_minisign(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                            std::string_view signature_file_text) {
    auto lines = split_lines(signature_file_text);
    // Expected order: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        throw Error("the signature is not in minisign form");
    }
    for (std::size_t i = 4; i < lines.size(); ++i) {
        if (!trim(lines[i]).empty()) throw Error("the signature has trailing text");
    }
    auto signature = decode_line(lines[1], kSignatureLineBytes, "the signature");
    auto global = decode_line(lines[3], kSignatureBytes, "the global signature");

    // The case of the second letter picks what was signed: "ED" the message's BLAKE2b-512 digest,
    // "Ed" the message itself.
    const bool prehashed = signature[0] == 'E' && signature[1] == 'D';
    const bool legacy = signature[0] == 'E' && signature[1] == 'd';
    if (!prehashed && !legacy) throw Error("unsupported signature algorithm");
    // Comparing ids first gives a mismatched key an error that names both ids; the Ed25519 checks
    // below still decide.
    if (std::memcmp(signature.data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
        throw Error("the signature's key id " + hex_of_key_id(signature.data() + 2) +
                    " is not the public key's key id " + key.key_id_hex());
    }

    const std::uint8_t* sig = signature.data() + 10;
    bool good = false;
    if (prehashed) {
        auto digest = blake2b512(message);
        good = ed25519_verify(key, sig, digest.data(), digest.size());
    } else {
        good = ed25519_verify(key, sig, message.data(), message.size());
    }
    if (!good) throw Error("signature verification failed");

    // Spaces at the end of the comment are kept, since they are among the signed bytes;
    // split_lines has dropped at most one carriage return.
    std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
    // The global signature covers the 64 raw signature bytes, without algorithm or key id,
    // followed by the comment without its prefix. A 10-byte comment thus gives 74 bytes to check.
    // This ties the comment to this one signature, so it cannot be moved to another.
    std::vector<std::uint8_t> signed_comment(sig, sig + kSignatureBytes);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (!ed25519_verify(key, global.data(), signed_comment.data(), signed_comment.size())) {
        throw Error("trusted comment verification failed");
    }
    // Copied, because the view points into the caller's text.
    return std::string(trusted);
}

std::string verify_minisign(const MinisignPublicKey& key, std::string_view message,
                            std::string_view signature_file_text) {
    return verify_minisign(key, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
                           signature_file_text);
}

}  // namespace velquor::crypto
