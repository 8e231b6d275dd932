// Sealing and opening lab files and indexes with the labs key.
#include "modules/offline_keys/sealed_file.hpp"
#include "modules/offline_keys/sealed_file_read.hpp"
#include "modules/offline_labs/lab_texts.hpp"
#include "modules/offline_labs/offline_labs.hpp"

namespace velquor::offline_labs {
namespace {

// The shortest accepted file is the bare overhead of 28 bytes, so a sealed empty plaintext still
// opens.
const offline_keys::SealedFileRules kLabRules{
    offline_keys::kSealOverhead, texts::kTruncated, texts::kNotAuthentic, texts::kCannotEncrypt};

}  // namespace

std::vector<std::uint8_t> open_lab_blob(OfflineLabs& labs, std::string_view associated,
                                        std::span<const std::uint8_t> sealed) {
    return offline_keys::open_sealed_file(labs.cipher(), kLabRules, associated, sealed);
}

// Failures come back two ways: a file that cannot be opened or read gives an errno as the result,
// while key, length and authenticity failures throw.
int read_lab_file(OfflineLabs& labs, const std::filesystem::path& blob, std::string_view associated,
                  offline_keys::SealedParts& parts) {
    return offline_keys::read_and_open_sealed_file(blob, labs.cipher(), kLabRules, associated, parts);
}

// The same associated text must be given again at opening, or the blob is refused as not
// authentic.
std::vector<std::uint8_t> seal_lab_blob(OfflineLabs& labs, std::string_view associated,
                                        std::span<const std::uint8_t> plain) {
    return offline_keys::seal_file(labs.cipher(), kLabRules, associated, plain);
}

// For 100 bytes of plaintext the caller passes 128 bytes, with the plaintext starting at offset
// 12.
void seal_lab_blob_in_place(OfflineLabs& labs, std::string_view associated, std::span<std::uint8_t> sealed) {
    offline_keys::seal_file_in_place(labs.cipher(), kLabRules, associated, sealed);
}

}  // namespace velquor::offline_labs
