// Reading, saving, listing and deleting items.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "modules/offline_keys/sealed_file.hpp"
#include "modules/offline_keys/sealed_file_read.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "util/whole_file.hpp"
#include "modules/offline_vault/vault_record.hpp"
#include "modules/offline_vault/vault_texts.hpp"
#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/secret_bytes.hpp"
#include "util/uuid.hpp"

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

std::optional<std::string> vault_get(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                                     std::string_view key) {
    check_key(key);
    const std::string item_file = vault_item_file_name(ns, key);
    const fs::path area = vault_area_dir(vault, user_id, ns);

    // Read and opened in one buffer, sized once from the file's length.
    offline_keys::SealedParts sealed;
    const int error = offline_keys::read_and_open_sealed_file(
        area / item_file, vault.cipher(), kVaultSealing, associated_text(user_id, ns, item_file), sealed);
    if (error == ENOENT) return std::nullopt;
    if (error != 0) fail(texts::kCannotRead, os_error_text(error));
    // The learner's value is moved out and the buffer wiped behind it.
    VaultRecord item = take_vault_record(sealed.text);
    if (item.key != key) fail(texts::kDamaged);
    return std::move(item.value);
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

    const fs::path temp = area / (item_file + "." + Uuid::random_v4().hyphenated() + ".tmp");
    try {
        write_file_synced(temp, sealed);
        if (::rename(temp.c_str(), (area / item_file).c_str()) != 0) throw Error(last_os_error_text());
    } catch (const Error& e) {
        ::unlink(temp.c_str());  // a failure here changes nothing for the learner
        fail(texts::kCannotSave, e.full_text());
    }
    sync_folder(area);
}

std::vector<std::string> vault_list(OfflineVault& vault, std::int64_t user_id, std::string_view ns) {
    const fs::path area = vault_area_dir(vault, user_id, ns);
    FolderListing listing = list_folder(area);
    if (listing.error == ENOENT) return {};
    if (listing.error != 0) fail(texts::kCannotRead, os_error_text(listing.error));

    std::vector<std::string> keys;
    for (const std::string& name : listing.names) {
        if (ends_with_tmp(name)) continue;
        WholeFile file = read_whole_file(area / name);
        if (file.error != 0) continue;  // a folder, a file in use: not an item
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
            continue;
        }
        try {
            keys.push_back(vault_record_key(record));
        } catch (const Error&) {
        }
        // Only the key is kept; the value read with it leaves no trace.
        wipe_bytes(record.data(), record.size());
    }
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
