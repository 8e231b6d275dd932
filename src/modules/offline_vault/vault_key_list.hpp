#pragma once
// The keys of a namespace's items, kept beside them in one sealed file so a
// listing need not open every item: sealing a record authenticates all of
// it, so an item's key can only be trusted once its whole value has been
// decrypted. Each entry holds an item's key, which names the item's file,
// and the item file's size and GCM tag when the entry was made; a file whose
// size or tag no longer match is opened whole again. The app alone writes
// the list; one that is missing or does not read is rebuilt from the items.
//
// Plaintext: "vkl1", then per entry: key length (u32 little-endian), key,
// file size (u64 little-endian), tag (16 bytes).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::offline_vault {

// Not an item's name (those are 64 hex digits); ends not in ".tmp".
inline constexpr std::string_view kKeyListFile = "key_list";

struct KeyListEntry {
    std::string key;
    std::uint64_t file_size = 0;
    std::array<std::uint8_t, 16> tag{};
};
// By item file name.
using KeyList = std::map<std::string, KeyListEntry>;

std::vector<std::uint8_t> write_key_list(const KeyList& list);
// Each entry under the item file name its key gives in the namespace;
// nothing when the text is not a key list (a wrong form, a key twice).
std::optional<KeyList> read_key_list(std::string_view ns, std::span<const std::uint8_t> text);

}  // namespace velquor::offline_vault
