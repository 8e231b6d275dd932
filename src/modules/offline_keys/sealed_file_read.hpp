#pragma once
// Reading a sealed file so that it opens where it was read: the nonce and the
// tag go to small buffers of their own and the ciphertext straight into the
// vector that ends up holding the plaintext, so a large file costs one read
// and one decryption pass and no copy.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "crypto/aes_gcm.hpp"
#include "modules/offline_keys/key_cell.hpp"
#include "modules/offline_keys/sealed_file.hpp"
#include "util/byte_buffer.hpp"

namespace velquor::offline_keys {

struct SealedParts {
    std::array<std::uint8_t, crypto::AesGcm::kNonceBytes> nonce{};
    ByteBuffer text;  // ciphertext, then plaintext once opened; sized without zero-filling
    std::array<std::uint8_t, crypto::AesGcm::kTagBytes> tag{};
    std::size_t file_size = 0;
    bool changed = false;  // the file's size moved while it was read
};

// Reads the file (links not followed; a regular file only, refused before
// anything can block on it) into `parts`. Returns 0, or the errno of the
// failure (ELOOP for a link, EISDIR for a folder, EINVAL for anything else
// that is not a regular file). A file shorter than a nonce and a tag reads
// with file_size telling so and an empty text.
int read_sealed_file(const std::filesystem::path& path, SealedParts& parts);

// Opens parts.text where it lies. Throws velquor::Error as open_sealed_file
// does: too short first (by file_size), then the key cell's failure, then
// not authentic (a file of fewer than 28 bytes that the rules let through
// included).
void open_sealed_parts(KeyCell& cell, const SealedFileRules& rules, std::string_view associated,
                       SealedParts& parts);

// read_sealed_file and open_sealed_parts in one pass: a large file is
// decrypted piece by piece as each piece is read, while it is still in the
// processor's cache, so reading it adds little beyond the decryption (the
// largest are read ahead on a second thread).
// Returns the errno of opening or reading the file (nothing opened then,
// the key not loaded if the file could not be opened), or 0 once opened.
// Throws velquor::Error as open_sealed_parts does, in the same order. On
// any failure parts.text is wiped and emptied.
int read_and_open_sealed_file(const std::filesystem::path& path, KeyCell& cell, const SealedFileRules& rules,
                              std::string_view associated, SealedParts& parts);

}  // namespace velquor::offline_keys
