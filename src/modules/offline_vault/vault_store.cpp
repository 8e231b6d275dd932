// Reading, saving, listing and deleting items.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "modules/offline_keys/sealed_file.hpp"
#include "modules/offline_keys/sealed_file_read.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "modules/offline_vault/vault_key_list.hpp"
#include "modules/offline_vault/vault_record.hpp"
#include "modules/offline_vault/vault_texts.hpp"
#include "platform/private_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/log/log.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/secret_bytes.hpp"
#include "util/whole_file.hpp"

namespace velquor::offline_vault {
namespace fs = std::filesystem;

namespace {

const offline_keys::SealedFileRules kVaultSealing{
    12,  // shorter than a nonce; 12..27 bytes fail as not authentic
    texts::kDamaged,
    texts::kUnreadable,
    texts::kCannotEncrypt,
};

[[noreturn]] void fail(std::string_view text) { throw Error(std::string(text)); }
[[noreturn]] void fail(std::string_view text, const std::string& detail) {
    throw Error(std::string(text) + detail);
}

void check_key(std::string_view key) {
    if (key.empty() || key.size() > kMaxKeyBytes) fail(texts::kBadItemName);
}

std::string associated_text(std::int64_t user_id, std::string_view ns, std::string_view item_file) {
    std::string text = std::to_string(user_id);
    text += ':';
    text += ns;
    text += ':';
    text += item_file;
    return text;
}

bool ends_with_tmp(std::string_view name) { return name.ends_with(".tmp"); }

}  // namespace

std::vector<std::uint8_t> vault_open_sealed(OfflineVault& vault, std::string_view associated,
                                            std::span<const std::uint8_t> sealed) {
    return offline_keys::open_sealed_file(vault.cipher(), kVaultSealing, associated, sealed);
}

namespace {

// The item's record read and opened in one buffer, sized once from the
// file's length; false when there is no such item.
bool open_item(OfflineVault& vault, std::int64_t user_id, std::string_view ns, std::string_view key,
               offline_keys::SealedParts& sealed) {
    check_key(key);
    const std::string item_file = vault_item_file_name(ns, key);
    const fs::path area = vault_area_dir(vault, user_id, ns);
    const int error = offline_keys::read_and_open_sealed_file(
        area / item_file, vault.cipher(), kVaultSealing, associated_text(user_id, ns, item_file), sealed);
    if (error == ENOENT) return false;
    if (error != 0) fail(texts::kCannotRead, os_error_text(error));
    return true;
}

}  // namespace

std::optional<std::string> vault_get(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                                     std::string_view key) {
    offline_keys::SealedParts sealed;
    if (!open_item(vault, user_id, ns, key, sealed)) return std::nullopt;
    // The learner's value is moved out and the buffer wiped behind it.
    VaultRecord item = take_vault_record(sealed.text);
    if (item.key != key) fail(texts::kDamaged);
    return std::move(item.value);
}

bool vault_read(OfflineVault& vault, std::int64_t user_id, std::string_view ns, std::string_view key,
                const std::function<void(std::string_view value)>& use) {
    offline_keys::SealedParts sealed;
    if (!open_item(vault, user_id, ns, key, sealed)) return false;
    // The learner's value must not stay behind in memory given back,
    // whatever `use` does.
    struct Wipe {
        ByteBuffer& bytes;
        ~Wipe() { wipe_bytes(bytes.data(), bytes.size()); }
    } wipe{sealed.text};
    const VaultRecordView item = view_vault_record(sealed.text);
    if (item.key != key) fail(texts::kDamaged);
    use(item.value);
    return true;
}

void vault_put(OfflineVault& vault, std::int64_t user_id, std::string_view ns, std::string_view key,
               std::string_view value) {
    check_key(key);
    if (value.size() > vault.max_value_bytes()) fail(texts::kTooLarge);
    const fs::path area = vault_area_dir(vault, user_id, ns);
    try {
        platform::create_owner_only_dirs(area);
    } catch (const Error& e) {
        fail(texts::kCannotSave, e.full_text());
    }

    const std::string item_file = vault_item_file_name(ns, key);
    // The record's head and the value sealed from where they lie into one
    // buffer, sized once: a large value is read once and never copied.
    const std::vector<std::uint8_t> head = vault_record_head(key);
    const std::span<const std::uint8_t> record[] = {
        head, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}};
    ByteBuffer sealed;
    offline_keys::seal_file_pieces(vault.cipher(), kVaultSealing, associated_text(user_id, ns, item_file), record,
                                   sealed);

    try {
        write_file_atomic(area / item_file, sealed);  // a failure here changes nothing for the learner
    } catch (const Error& e) {
        fail(texts::kCannotSave, e.full_text());
    }
}

namespace {

// Never an item's associated text: a file name holds no '/'.
std::string key_list_associated(std::int64_t user_id, std::string_view ns) {
    return associated_text(user_id, ns, "/" + std::string(kKeyListFile));
}

// The namespace's key list, or an empty one when it is missing or does not
// open or read; a key that cannot be loaded fails, as for the items.
KeyList load_key_list(OfflineVault& vault, std::int64_t user_id, std::string_view ns, const fs::path& area) {
    offline_keys::SealedParts sealed;
    try {
        const int error = offline_keys::read_and_open_sealed_file(
            area / kKeyListFile, vault.cipher(), kVaultSealing, key_list_associated(user_id, ns), sealed);
        if (error != 0) return {};
    } catch (const Error&) {
        (void)vault.cipher().cipher();
        log::warn(texts::kLogTarget, "[offline vault] the key list of {} did not open; it is made anew", ns);
        return {};
    }
    std::optional<KeyList> list = read_key_list(ns, sealed.text);
    wipe_bytes(sealed.text.data(), sealed.text.size());
    if (!list) log::warn(texts::kLogTarget, "[offline vault] the key list of {} did not read; it is made anew", ns);
    return list ? std::move(*list) : KeyList{};
}

// Written like an item; a list that cannot be saved only costs the next
// listing the time to open the items again.
void save_key_list(OfflineVault& vault, std::int64_t user_id, std::string_view ns, const fs::path& area,
                   const KeyList& list) {
    try {
        std::vector<std::uint8_t> text = write_key_list(list);
        const std::vector<std::uint8_t> sealed =
            offline_keys::seal_file(vault.cipher(), kVaultSealing, key_list_associated(user_id, ns), text);
        wipe_bytes(text.data(), text.size());
        write_file_atomic(area / kKeyListFile, sealed);
    } catch (const Error& e) {
        log::warn(texts::kLogTarget, "[offline vault] the key list of {} was not saved: {}", ns, e.full_text());
    }
}

// True when the item file still has the size and tag its entry was made
// from: it is then the file the entry's key was read from.
bool entry_still_holds(const fs::path& item, const KeyListEntry& entry) {
    const RegularFile file = open_regular_nofollow(item, O_RDONLY);
    if (!file || file.size() != entry.file_size || entry.file_size < entry.tag.size()) return false;
    std::array<std::uint8_t, 16> tag{};
    const auto at = static_cast<off_t>(entry.file_size - tag.size());
    return pread_fully(file.fd.get(), tag, at) == static_cast<ssize_t>(tag.size()) && tag == entry.tag;
}

// The key of an item file opened whole, with the entry for the key list.
std::optional<KeyListEntry> open_item_key(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                                          const fs::path& area, const std::string& name) {
    WholeFile file = read_whole_file(area / name);
    if (file.error != 0) return std::nullopt;  // a folder, a file in use: not an item
    KeyListEntry entry;
    std::vector<std::uint8_t> record;
    try {
        // The name from the listing is part of the associated text, so a
        // moved or renamed item does not open here.
        record = vault_open_sealed(vault, associated_text(user_id, ns, name), file.bytes);
    } catch (const Error&) {
        // A key that cannot be loaded fails the listing: answering the
        // items left out would read as an empty namespace.
        (void)vault.cipher().cipher();
        log::warn(texts::kLogTarget, "[offline vault] an unreadable item in {} was left in place", ns);
        return std::nullopt;
    }
    std::optional<KeyListEntry> found;
    try {
        entry.key = vault_record_key(record);
        entry.file_size = file.bytes.size();
        std::copy(file.bytes.end() - static_cast<std::ptrdiff_t>(entry.tag.size()), file.bytes.end(),
                  entry.tag.begin());
        found = std::move(entry);
    } catch (const Error&) {
    }
    // Only the key is kept; the value read with it leaves no trace.
    wipe_bytes(record.data(), record.size());
    return found;
}

}  // namespace

std::vector<std::string> vault_list(OfflineVault& vault, std::int64_t user_id, std::string_view ns) {
    const fs::path area = vault_area_dir(vault, user_id, ns);
    FolderListing listing = list_folder(area);
    if (listing.error == ENOENT) return {};
    if (listing.error != 0) fail(texts::kCannotRead, os_error_text(listing.error));
    std::erase_if(listing.names, [](const std::string& name) { return ends_with_tmp(name) || name == kKeyListFile; });
    if (listing.names.empty()) return {};

    const KeyList known = load_key_list(vault, user_id, ns, area);
    KeyList now;
    bool changed = false;
    for (const std::string& name : listing.names) {
        const auto entry = known.find(name);
        if (entry != known.end() && entry_still_holds(area / name, entry->second)) {
            now.insert(*entry);
            continue;
        }
        changed = true;
        std::optional<KeyListEntry> opened = open_item_key(vault, user_id, ns, area, name);
        // The key must name this very file, as the list's entries do.
        if (opened && vault_item_file_name(ns, opened->key) == name) now.emplace(name, std::move(*opened));
    }
    if (changed || now.size() != known.size()) save_key_list(vault, user_id, ns, area, now);

    std::vector<std::string> keys;
    keys.reserve(now.size());
    for (const auto& [name, entry] : now) keys.push_back(entry.key);
    std::sort(keys.begin(), keys.end());  // char_traits<char> compares bytes as unsigned
    return keys;
}

void vault_delete(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                  std::string_view key) {
    check_key(key);
    const fs::path area = vault_area_dir(vault, user_id, ns);
    const fs::path item = area / vault_item_file_name(ns, key);
    if (::unlink(item.c_str()) != 0 && errno != ENOENT) fail(texts::kCannotRemove, last_os_error_text());
}

}  // namespace velquor::offline_vault
