/*
 * Turns the key list into flat bytes and back; sealing and file access are left to the caller.
 * Item file names are not written, since the reader derives each one again from the namespace and
 * key. Reading is all or nothing: one bad entry rejects the whole list, and the caller then starts
 * from an empty one.
 */
#include "modules/offline_vault/vault_key_list.hpp"

#include <algorithm>

#include "modules/offline_vault/offline_vault.hpp"
#include "util/utf8.hpp"

namespace velquor::offline_vault {

namespace {

constexpr std::string_view kMagic = "vkl1";

// Lowest byte first: 258 in 4 bytes becomes 02 01 00 00.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Cursor {
    std::span<const std::uint8_t> rest;

    // When too few bytes remain, neither the output nor the position changes.
    bool take(std::size_t n, std::span<const std::uint8_t>& out) {
        if (rest.size() < n) return false;
        out = rest.first(n);
        rest = rest.subspan(n);
        return true;
    }
    bool le(int bytes, std::uint64_t& v) {
        std::span<const std::uint8_t> b;
        if (!take(static_cast<std::size_t>(bytes), b)) return false;
        v = 0;
        // Widened before the shift, because an 8-byte number shifts by up to 56 bits, too far for
        // an int.
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
        return true;
    }
};

}  // namespace

std::vector<std::uint8_t> write_key_list(const KeyList& list) {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    for (const auto& [name, entry] : list) {
        // A key of 5 bytes makes an entry of 4 + 5 + 8 + 16 = 33 bytes.
        put_le(out, entry.key.size(), 4);
        out.insert(out.end(), entry.key.begin(), entry.key.end());
        put_le(out, entry.file_size, 8);
        out.insert(out.end(), entry.tag.begin(), entry.tag.end());
    }
    return out;
}

std::optional<KeyList> read_key_list(std::string_view ns, std::span<const std::uint8_t> text) {
    Cursor at{text};
    std::span<const std::uint8_t> magic;
    if (!at.take(kMagic.size(), magic) || !std::equal(magic.begin(), magic.end(), kMagic.begin())) return std::nullopt;
    KeyList list;
    while (!at.rest.empty()) {
        std::uint64_t key_size = 0;
        std::span<const std::uint8_t> key_bytes, tag;
        KeyListEntry entry;
        // The same key limits as for a save, checked before the length is used to take bytes.
        if (!at.le(4, key_size) || key_size == 0 || key_size > kMaxKeyBytes) return std::nullopt;
        if (!at.take(static_cast<std::size_t>(key_size), key_bytes)) return std::nullopt;
        if (!at.le(8, entry.file_size) || !at.take(entry.tag.size(), tag)) return std::nullopt;
        entry.key.assign(key_bytes.begin(), key_bytes.end());
        if (!is_valid_utf8(entry.key)) return std::nullopt;
        std::copy(tag.begin(), tag.end(), entry.tag.begin());
        std::string name = vault_item_file_name(ns, entry.key);
        // The same key twice gives the same name, so the second insert fails and the list is
        // refused.
        if (!list.emplace(std::move(name), std::move(entry)).second) return std::nullopt;
    }
    return list;
}

}  // namespace velquor::offline_vault
