// The item record: key length (u32 little-endian), key, value.
#include <string>

#include "modules/offline_vault/offline_vault.hpp"
#include "modules/offline_vault/vault_record.hpp"
#include "modules/offline_vault/vault_texts.hpp"
#include "util/error.hpp"
#include "util/large_string.hpp"
#include "util/secret_bytes.hpp"
#include "util/utf8.hpp"

namespace velquor::offline_vault {

// The key "ab" gives 02 00 00 00 61 62. The length must fit 32 bits; vault_put has limited the key
// to kMaxKeyBytes before it calls this.
std::vector<std::uint8_t> vault_record_head(std::string_view key) {
    std::vector<std::uint8_t> head;
    head.reserve(4 + key.size());
    const auto k = static_cast<std::uint32_t>(key.size());
    for (int shift = 0; shift < 32; shift += 8) head.push_back(static_cast<std::uint8_t>(k >> shift));
    head.insert(head.end(), key.begin(), key.end());
    return head;
}

namespace {

struct RecordParts {
    std::string key;
    std::size_t value_from;
};

// Checks the form and copies out the key, leaving the value untouched. With a key of 5 bytes the
// value starts at offset 9, and a record of exactly 9 bytes holds an empty value, which is valid.
RecordParts parse_record(std::span<const std::uint8_t> record) {
    if (record.size() < 4) throw Error(std::string(texts::kDamaged));
    std::uint64_t k = 0;
    for (int i = 0; i < 4; ++i) k |= static_cast<std::uint64_t>(record[i]) << (8 * i);
    // The size check above keeps this subtraction from wrapping below zero.
    if (record.size() - 4 < k) throw Error(std::string(texts::kDamaged));
    const auto* bytes = reinterpret_cast<const char*>(record.data());
    std::string key(bytes + 4, static_cast<std::size_t>(k));
    if (!is_valid_utf8(key)) throw Error(std::string(texts::kDamaged));
    return {std::move(key), 4 + static_cast<std::size_t>(k)};
}

}  // namespace

VaultRecord split_vault_record(std::span<const std::uint8_t> record) {
    RecordParts parts = parse_record(record);
    return VaultRecord{std::move(parts.key), string_copy_of(record.subspan(parts.value_from))};
}

// The returned value points into the record, so it must not be used after that buffer is wiped or
// freed; the key is a copy of its own.
VaultRecordView view_vault_record(std::span<const std::uint8_t> record) {
    RecordParts parts = parse_record(record);
    const std::span<const std::uint8_t> value = record.subspan(parts.value_from);
    return {std::move(parts.key), {reinterpret_cast<const char*>(value.data()), value.size()}};
}

std::string vault_record_key(std::span<const std::uint8_t> record) { return parse_record(record).key; }

VaultRecord take_vault_record(std::span<std::uint8_t> record) {
    try {
        RecordParts parts = parse_record(record);
        // The key has already been copied out, so the head can be wiped before the value is moved.
        wipe_bytes(record.data(), parts.value_from);
        return VaultRecord{std::move(parts.key), string_moved_out_of(record.subspan(parts.value_from))};
    } catch (...) {
        // Reached for a damaged record and for a failed allocation alike; the whole buffer is
        // wiped before the error goes on.
        wipe_bytes(record.data(), record.size());
        throw;
    }
}

}  // namespace velquor::offline_vault
