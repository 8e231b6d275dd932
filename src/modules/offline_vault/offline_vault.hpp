#pragma once
// The offline vault: named items per signed-in student, grouped in
// namespaces, each item one sealed file whose name is a digest of the
// namespace and the item's key.
//
// Layout: <data>/placement_offline/vault/<user id>/<namespace>/<item file>,
// item file = 64 hex digits of SHA-256(namespace | 0x00 | key); its plaintext
// is the key's length (u32 little-endian), the key, then the value.
//
// These operations accept every valid namespace, the ones kept for the
// placement attempts ("local_attempts", "answer_keys") included; the front
// end's commands (vault_commands.hpp) refuse those. All operations are
// blocking, run on the caller's thread, hold no lock, and throw
// velquor::Error whose context is the text for the learner.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/offline_keys/key_cell.hpp"
#include "platform/credential_store.hpp"

namespace velquor::offline_vault {

inline constexpr std::size_t kMaxKeyBytes = 512;
inline constexpr std::size_t kMaxValueBytes = 67'108'864;  // 64 MiB
inline constexpr std::size_t kMaxNamespaceBytes = 40;

// The managed state `vault`. Building it creates no folder and loads no key;
// the key cell fills on the first save or the first opening of an item.
class OfflineVault {
public:
    OfflineVault(std::filesystem::path app_data, std::shared_ptr<platform::CredentialStore> store);
    OfflineVault(const OfflineVault&) = delete;
    OfflineVault& operator=(const OfflineVault&) = delete;

    const std::filesystem::path& root() const noexcept { return root_; }
    const std::filesystem::path& app_data() const noexcept { return app_data_; }
    offline_keys::KeyCell& cipher() noexcept { return cipher_; }

    // The largest value a save accepts: kMaxValueBytes, lowered only by
    // tests so the limit's checks run without 64 MiB round trips.
    std::size_t max_value_bytes() const noexcept { return max_value_bytes_; }
    void set_max_value_bytes(std::size_t bytes) noexcept { max_value_bytes_ = bytes; }

private:
    std::filesystem::path app_data_;
    std::filesystem::path root_;
    std::shared_ptr<platform::CredentialStore> store_;
    offline_keys::KeyCell cipher_;
    std::size_t max_value_bytes_ = kMaxValueBytes;
};

// The vault of the data folder, keyed through the desktop's credential store.
std::shared_ptr<OfflineVault> init_offline_vault(const std::filesystem::path& app_data);
// The same with another credential store (tests use the in-memory one).
std::shared_ptr<OfflineVault> init_offline_vault(const std::filesystem::path& app_data,
                                                 std::shared_ptr<platform::CredentialStore> store);

// Checks the user id, then the namespace; creates nothing.
std::filesystem::path vault_area_dir(const OfflineVault& vault, std::int64_t user_id,
                                     std::string_view ns);
std::string vault_item_file_name(std::string_view ns, std::string_view key);

// The value, or nothing when the item does not exist (then no key is loaded).
std::optional<std::string> vault_get(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                                     std::string_view key);
// vault_get without a copy of the value: `use` is handed it where it was
// opened, and the opened bytes are wiped once `use` returns or throws.
// False when the item does not exist (then `use` is not called).
bool vault_read(OfflineVault& vault, std::int64_t user_id, std::string_view ns, std::string_view key,
                const std::function<void(std::string_view value)>& use);
// Replaces the whole item in one step: readers see the old value or the new.
void vault_put(OfflineVault& vault, std::int64_t user_id, std::string_view ns, std::string_view key,
               std::string_view value);
// Keys of the namespace's readable items in ascending byte order, each once;
// unreadable items are passed over (logged), never a failure.
std::vector<std::string> vault_list(OfflineVault& vault, std::int64_t user_id, std::string_view ns);
// Removing an item that does not exist succeeds; never loads the key.
void vault_delete(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                  std::string_view key);

// An item file's bytes opened under its associated text: the item record.
std::vector<std::uint8_t> vault_open_sealed(OfflineVault& vault, std::string_view associated,
                                            std::span<const std::uint8_t> sealed);

struct VaultRecord {
    std::string key;
    std::string value;
};
VaultRecord split_vault_record(std::span<const std::uint8_t> record);

}  // namespace velquor::offline_vault
